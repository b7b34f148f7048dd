"""The docs' Python examples run as written, from the repository's root, with the model's bits:
the README's Python section and docs/python.md."""

import re

import numpy as np

from conftest import REPO
from helpers import assert_same_bits, reference


def python_blocks(doc, heading=None):
    """The ```python blocks of a document, or of one of its sections."""
    text = (REPO / doc).read_text()
    if heading is not None:
        text = text[text.index(heading):]
        text = text[:text.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", text, re.S)


def run(code, where, monkeypatch):
    monkeypatch.chdir(REPO)
    names = {}
    exec(compile(code, where, "exec"), names)
    return names


def test_readme_example_runs(monkeypatch, capsys):
    blocks = python_blocks("README.md", "## Calling it from Python")
    assert blocks, "the README's Python section has lost its example"
    closes = np.loadtxt(REPO / "data" / "eu-stock-markets.csv", delimiter=",", skiprows=1, usecols=1)
    names = run(blocks[0], "README example", monkeypatch)
    assert_same_bits(names["smooth"], reference(closes, 20))
    assert capsys.readouterr().out.strip()


def test_python_doc_examples_run(monkeypatch):
    blocks = python_blocks("docs/python.md")
    assert blocks, "docs/python.md has lost its pandas and 2-D example"
    # The pandas and 2-D forms.
    names = run(blocks[0], "docs/python.md example", monkeypatch)
    frame = names["prices"]
    assert names["smooth"].index.equals(frame.index)
    for name in frame.columns:
        assert_same_bits(names["smooth"][name].to_numpy(), reference(frame[name].to_numpy(), 20))
    rows = names["rows"]
    for row, series in enumerate(frame.to_numpy().T):
        assert_same_bits(rows[row], reference(series, 20))


def test_python_doc_live_series_example_prints_what_it_shows(monkeypatch, capsys):
    heading = "## Live series"
    code = python_blocks("docs/python.md", heading)[0]
    section = (REPO / "docs/python.md").read_text().split(heading, 1)[1].split("\n## ", 1)[0]
    shown = re.findall(r"```text\n(.*?)```", section, re.S)[0]
    names = run(code, "docs/python.md live series", monkeypatch)
    assert capsys.readouterr().out == shown
    # What it printed is the model's: the history, the corrected last bar, and the bank's streams.
    closes = names["dax"].to_numpy()
    assert_same_bits(names["smooth"].to_numpy(), reference(closes[:-1], 20))
    assert np.float32(names["stream"].peek(0.0)) == names["later"].peek(0.0)
    assert names["later"].to_bytes() == names["stream"].to_bytes()
    corrected = reference(np.append(closes[:-1], 5474.5), 20)
    assert repr(float(corrected[-1])) == shown.splitlines()[2]
    columns = names["prices"].to_numpy().T
    assert_same_bits(names["last"], np.array([reference(column, period)[-1]
                                              for column, period in zip(columns, [20, 20, 50, 50])]))
