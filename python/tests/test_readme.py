import re

import numpy as np

import model
from conftest import REPO


def readme_example():
    """The Python example of the README (or, before it is merged there, of docs/hosts.md)."""
    for document in (REPO / "README.md", REPO / "docs" / "hosts.md"):
        if document.is_file():
            for block in re.findall(r"```python\n(.*?)```", document.read_text(), re.S):
                if "quorvel.filter" in block:
                    return block
    raise AssertionError("no Python example calling quorvel.filter in README.md or docs/hosts.md")


# The README's example runs as written, from the repository's root, and its result is the model's.
def test_readme_example_runs(library, monkeypatch, capsys):
    code = readme_example()
    assert len(code.strip().splitlines()) <= 5
    code = code.replace("build/linux/bin/libQuorvel.so", str(library.path))
    monkeypatch.chdir(REPO)
    names = {}
    exec(compile(code, "README example", "exec"), names)
    closes = np.loadtxt(REPO / "data" / "eu-stock-markets.csv", delimiter=",", skiprows=1, usecols=1)
    want = model.reference(closes, 20)
    assert np.array_equal(names["smooth"].view(np.uint32), want.view(np.uint32))
    assert capsys.readouterr().out.strip()
