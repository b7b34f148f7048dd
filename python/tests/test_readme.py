"""The README's Python section runs as written, from the repository's root, with the model's bits."""

import re

import numpy as np

from conftest import REPO
from helpers import assert_same_bits, reference


def python_blocks():
    text = (REPO / "README.md").read_text()
    section = text[text.index("## Calling it from Python"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def run(code, monkeypatch):
    monkeypatch.chdir(REPO)
    names = {}
    exec(compile(code, "README example", "exec"), names)
    return names


def test_readme_examples_run(monkeypatch, capsys):
    blocks = python_blocks()
    assert len(blocks) >= 2, "the README's Python section has lost its examples"
    closes = np.loadtxt(REPO / "data" / "eu-stock-markets.csv", delimiter=",", skiprows=1, usecols=1)
    first = run(blocks[0], monkeypatch)
    assert_same_bits(first["smooth"], reference(closes, 20))
    assert capsys.readouterr().out.strip()
    # The pandas and 2-D forms.
    second = run(blocks[1], monkeypatch)
    frame = second["prices"]
    assert second["smooth"].index.equals(frame.index)
    for name in frame.columns:
        assert_same_bits(second["smooth"][name].to_numpy(), reference(frame[name].to_numpy(), 20))
    rows = second["rows"]
    for row, series in enumerate(frame.to_numpy().T):
        assert_same_bits(rows[row], reference(series, 20))
