"""The built wheel, without installing it: its name and tags, its metadata, and that it carries
exactly the package, the version and this build's libraries (the same bytes), with a valid RECORD,
and the README as its description.
Runs for every platform's wheel, so also for the Windows ones that no interpreter here can load."""

import argparse
import base64
import hashlib
import re
import subprocess
import sys
import zipfile
from email.parser import Parser
from pathlib import Path

PLATFORMS = {  # bundled library: the stream library and the block loop beside it
    "libQuorvel.so": ("libQuorvelStream.so", "libquorvel_rows.so"),
    "Quorvel.dll": ("QuorvelStream.dll", "quorvel_rows.dll"),
}
PE_MACHINES = {0x014C: "win32", 0x8664: "win_amd64"}


def fail(message):
    sys.exit(f"check_wheel: {message}")


def pe_platform(library):
    data = library.read_bytes()
    offset = int.from_bytes(data[0x3C:0x40], "little")
    return PE_MACHINES[int.from_bytes(data[offset + 4:offset + 6], "little")]


def elf_platform(library):
    """The oldest tags that what the library needs allows: any libc if it needs none, else the
    glibc of its newest symbol version."""
    def readelf(option):
        return subprocess.run(["readelf", option, str(library)], capture_output=True, text=True,
                              check=True).stdout
    needed = [line for line in readelf("-dW").splitlines() if "(NEEDED)" in line]
    if not needed:
        return "manylinux_2_5_x86_64.manylinux1_x86_64.musllinux_1_1_x86_64"
    if not all("[libc.so.6]" in line or "[libm.so.6]" in line for line in needed):
        fail(f"{library} needs more than glibc: {needed}")
    glibc = [int(part.split(".")[1]) for part in readelf("-VW").split() if part.startswith("GLIBC_2.")]
    newest = max(glibc + [5])
    return f"manylinux_2_{newest}_x86_64" + (".manylinux1_x86_64" if newest == 5 else "")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--dist", "--version", "--library", "--stream", "--rows", "--readme"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    wheels = sorted(Path(args.dist).glob("*.whl"))
    if len(wheels) != 1:
        fail(f"expected one wheel in {args.dist}, found {[w.name for w in wheels]}")
    wheel = wheels[0]
    library, stream, rows = Path(args.library), Path(args.stream), Path(args.rows)
    name = "Quorvel.dll" if library.suffix == ".dll" else "libQuorvel.so"
    stream_name, rows_name = PLATFORMS[name]
    platform = pe_platform(library) if name == "Quorvel.dll" else elf_platform(library)
    expected_name = f"quorvel-{args.version}-py3-none-{platform}.whl"
    if wheel.name != expected_name:
        fail(f"wheel is {wheel.name}, expected {expected_name}")

    info = f"quorvel-{args.version}.dist-info"
    with zipfile.ZipFile(wheel) as archive:
        files = set(archive.namelist())
        want = {f"quorvel/{n}" for n in ("__init__.py", "_stream.py", "_version.py", "py.typed", name, stream_name,
                                         rows_name)}
        want |= {f"{info}/{n}" for n in ("METADATA", "WHEEL", "RECORD", "top_level.txt")}
        extra = files - want - {f"{info}/LICENSE"}
        if not want <= files or extra:
            fail(f"contents: missing {sorted(want - files)}, unexpected {sorted(extra)}")

        meta = Parser().parsestr(archive.read(f"{info}/WHEEL").decode())
        if meta.get_all("Tag") != [f"py3-none-{tag}" for tag in platform.split(".")]:
            fail(f"WHEEL tags {meta.get_all('Tag')} for platform {platform}")
        if meta["Root-Is-Purelib"] != "false":
            fail("a wheel with a binary in it must not be purelib")
        metadata = Parser().parsestr(archive.read(f"{info}/METADATA").decode())
        if metadata["Name"] != "quorvel" or metadata["Version"] != args.version:
            fail(f"METADATA names {metadata['Name']} {metadata['Version']}")
        if not any(r.startswith("numpy") for r in metadata.get_all("Requires-Dist") or []):
            fail("METADATA does not require numpy")
        # The project's page on an index shows the README, as it stands in the source tree.
        readme = Path(args.readme).read_text(encoding="utf-8")
        if metadata["Description-Content-Type"] != "text/markdown" or metadata.get_payload() != readme:
            fail(f"METADATA's description is not {args.readme} as Markdown")
        version_file = archive.read("quorvel/_version.py").decode()
        if f'__version__ = "{args.version}"' not in version_file:
            fail(f"_version.py does not carry {args.version}:\n{version_file}")

        # This build's libraries, byte for byte: the ones the other tests check.
        for member, built in ((name, library), (stream_name, stream), (rows_name, rows)):
            if archive.read(f"quorvel/{member}") != built.read_bytes():
                fail(f"quorvel/{member} is not {built}")

        for line in archive.read(f"{info}/RECORD").decode().splitlines():
            path, digest, _ = line.rsplit(",", 2)
            if not digest:
                continue
            algorithm, value = digest.split("=", 1)
            actual = base64.urlsafe_b64encode(hashlib.new(algorithm, archive.read(path)).digest())
            if actual.rstrip(b"=").decode() != value:
                fail(f"RECORD hash of {path} does not match")

    if name == "Quorvel.dll":
        # The stream library and the block loop drop into a host's folder as the library does: no
        # compiler runtime DLL.
        for dll in (stream, rows):
            dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(dll)], capture_output=True,
                                  text=True, check=True).stdout
            imports = set(re.findall(r"DLL Name: (\S+)", dump))
            if not imports <= {"KERNEL32.dll", "msvcrt.dll"}:
                fail(f"{dll} imports {sorted(imports)}")
    print(f"{wheel.name}: {len(files)} files, tags and contents as expected")


if __name__ == "__main__":
    main()
