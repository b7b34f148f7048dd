"""The package as installed from the wheel: its version, its files, and where it loads from."""

import os
import re
import shutil
import sys
from pathlib import Path

import pytest

import quorvel
from conftest import REPO


def test_installed_package_is_under_test(library):
    # The wheel's copy in this environment, with the library it bundles, not the source tree's.
    package = Path(quorvel.__file__).resolve().parent
    assert Path(sys.prefix).resolve() in package.parents
    assert package != (REPO / "python" / "quorvel").resolve()
    assert library.path.parent == package
    assert library._rows is not None, "the wheel's block loop was not loaded"
    stream = quorvel.load_stream()
    assert stream.path.parent == package and stream._narrow is not None
    assert "PYTHONPATH" not in os.environ
    assert (package / "py.typed").is_file()


def test_version_is_the_project_version():
    project = re.search(r"project\(Quorvel\s+VERSION\s+([0-9.]+)", (REPO / "CMakeLists.txt").read_text())
    assert quorvel.__version__ == project.group(1)
    from importlib.metadata import version

    assert version("quorvel") == quorvel.__version__


@pytest.mark.parametrize("loader, variable", [("load", "QUORVEL_LIBRARY"), ("load_stream", "QUORVEL_STREAM_LIBRARY")])
def test_load_from_explicit_path_and_environment(tmp_path, monkeypatch, loader, variable):
    load = getattr(quorvel, loader)
    found = load()
    copy = tmp_path / found.path.name
    shutil.copyfile(found.path.resolve(), copy)
    assert load(copy).path == copy
    monkeypatch.setenv(variable, str(copy))
    assert load().path == copy
    with pytest.raises(FileNotFoundError):
        load(tmp_path / "missing" / found.path.name)
    # A wrong setting fails instead of quietly loading something else.
    monkeypatch.setenv(variable, str(tmp_path / "missing.so"))
    with pytest.raises(OSError):
        load()


@pytest.mark.parametrize("library, loader, variable", [("Quorvel", "load", "QUORVEL_LIBRARY"),
                                                       ("QuorvelStream", "load_stream", "QUORVEL_STREAM_LIBRARY")])
def test_a_library_found_nowhere_says_where_to_put_it(monkeypatch, library, loader, variable):
    import ctypes.util

    monkeypatch.setattr(quorvel, "candidates", lambda name="Quorvel": [])
    monkeypatch.setattr(ctypes.util, "find_library", lambda name: None)
    with pytest.raises(OSError) as raised:
        getattr(quorvel, loader)()
    assert all(word in str(raised.value) for word in (f"{library} library not found", f"quorvel.{loader}()", variable))


def test_current_directory_is_not_searched(library, tmp_path, monkeypatch):
    for name in ("libQuorvel.so", "libQuorvel.so.1", "Quorvel.dll", "libquorvel_rows.so", "libQuorvelStream.so",
                 "libQuorvelStream.so.1", "QuorvelStream.dll"):
        (tmp_path / name).write_bytes(b"not a library")
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("QUORVEL_LIBRARY", raising=False)
    monkeypatch.delenv("QUORVEL_STREAM_LIBRARY", raising=False)
    for library in ("Quorvel", "QuorvelStream"):
        assert all(path.parent != tmp_path for path in quorvel.candidates(library))
    assert quorvel.load().path.parent != tmp_path
    assert quorvel.load_stream().path.parent != tmp_path


def test_works_without_pandas():
    # pandas is optional: the package never imports it, and filters with pandas unavailable.
    import ast
    import subprocess

    import numpy as np

    from helpers import reference

    code = ("import sys\nsys.modules['pandas'] = None\nimport numpy, quorvel\n"
            "print(quorvel.filter(numpy.arange(6.0), 3).view(numpy.uint32).tolist())\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert ast.literal_eval(done.stdout) == reference(np.arange(6.0), 3).view(np.uint32).tolist()
    untouched = "import sys, numpy, quorvel\nquorvel.filter([1.0, 2.0, 3.0], 3)\nprint('pandas' in sys.modules)\n"
    assert subprocess.run([sys.executable, "-c", untouched], capture_output=True, text=True,
                          check=True).stdout.strip() == "False"
