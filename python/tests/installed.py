"""The wheel as a user gets it: installed by `cmake --install`, then, following the README's own
commands, into a fresh virtual environment by pip with no index; the Python tests run there from
outside the source tree, with no PYTHONPATH and no QUORVEL_LIBRARY, against the wheel's library."""

import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path


def run(command, **options):
    print("+", " ".join(map(str, command)), flush=True)
    subprocess.run(command, check=True, **options)


def readme_install_commands(source):
    """The README's shell block that installs the wheel."""
    text = (source / "README.md").read_text()
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        if "pip install" in block and ".whl" in block:
            return block
    sys.exit("installed.py: the README has no shell block installing the wheel")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--source", type=Path, required=True)
    args = parser.parse_args()
    build, work, source = args.build.resolve(), args.work.resolve(), args.source.resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    # The install rule puts this build's wheel into share/quorvel/python.
    prefix = work / "prefix"
    run(["cmake", "--install", build, "--prefix", prefix, "--component", "python"])
    installed = sorted((prefix / "share" / "quorvel" / "python").glob("*.whl"))
    built = sorted((build / "python" / "dist").glob("*.whl"))
    if len(installed) != 1 or len(built) != 1 or not filecmp.cmp(installed[0], built[0], shallow=False):
        sys.exit(f"installed.py: installed wheels {installed}, built {built}")

    # The README's commands, with the wheel they build (scripts/wheel, into build/wheel) replaced by
    # this build's; docs.readme.first_steps runs them as they stand.
    lines = readme_install_commands(source).splitlines()
    commands = "\n".join(line for line in lines if not line.startswith("scripts/wheel"))
    commands = commands.replace("build/wheel/", f"{build}/")
    if commands == "\n".join(lines) or f"{build}/" not in commands:
        sys.exit("installed.py: the README's wheel commands no longer build with scripts/wheel into build/wheel")
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QUORVEL_LIBRARY")}
    environment["PATH"] = "/usr/bin:/bin"  # so that python3 is Debian's, as for a user on Debian
    run(["bash", "-euo", "pipefail", "-c", commands], cwd=work, env=environment)
    python = work / ".venv" / "bin" / "python"

    # The tests from outside the source tree; the independent model is importable through
    # pytest's pythonpath setting, the package only from the environment.
    environment["QUORVEL_SOURCE"] = str(source)
    settings = work / "pytest.ini"
    settings.write_text(f"[pytest]\npythonpath = {source / 'generators'}\n")
    run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-c", settings, source / "python" / "tests"],
        cwd=work, env=environment)


if __name__ == "__main__":
    main()
