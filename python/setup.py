"""The wheel's tag, read from the library it bundles rather than from the machine that builds it.

The package is Python that loads the library through ctypes: it has no extension module, so it
runs on any CPython 3 (py3) with no ABI of its own (none), on the one platform its binaries were
built for:
  - an ELF x86-64 libQuorvel.so that needs no shared library at all (no DT_NEEDED entry) runs
    under every glibc and under musl: the oldest tags of both, manylinux_2_5 (manylinux1) and
    musllinux_1_1. One that needs only glibc's libc and libm runs under any glibc that has the
    newest GLIBC_x.y symbol version it uses: manylinux_2_y (manylinux_2_5 at the least);
  - a PE Quorvel.dll for i386 or x86-64 (importing only KERNEL32.dll and msvcrt.dll) is win32 or
    win_amd64.
"""

import re
import struct
import subprocess
from pathlib import Path

from setuptools import Distribution, setup
from wheel.bdist_wheel import bdist_wheel

PACKAGE = Path(__file__).resolve().parent / "quorvel"
NO_LIBC = "manylinux_2_5_x86_64.manylinux1_x86_64.musllinux_1_1_x86_64"
PE_MACHINES = {0x014C: "win32", 0x8664: "win_amd64"}
ELF_X86_64 = 62


def _elf_platform(path):
    header = path.read_bytes()[:20]
    if header[:4] != b"\x7fELF" or header[4] != 2 or header[5] != 1:
        raise SystemExit(f"{path}: not a little-endian 64-bit ELF file")
    machine = struct.unpack_from("<H", header, 18)[0]
    if machine != ELF_X86_64:
        raise SystemExit(f"{path}: ELF machine {machine}, not x86-64: no tag is known for it here")
    dynamic = subprocess.run(["readelf", "-dW", str(path)], capture_output=True, text=True, check=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic))
    if not needed:
        return NO_LIBC
    if needed - {"libc.so.6", "libm.so.6"}:
        raise SystemExit(f"{path} needs {sorted(needed)}: more than glibc, so no manylinux tag holds")
    versions = subprocess.run(["readelf", "-VW", str(path)], capture_output=True, text=True, check=True).stdout
    minor = max([5] + [int(v) for v in re.findall(r"Name: GLIBC_2\.(\d+)", versions)])
    return f"manylinux_2_{minor}_x86_64" + (".manylinux1_x86_64" if minor == 5 else "")


def _pe_platform(path):
    data = path.read_bytes()
    if data[:2] != b"MZ":
        raise SystemExit(f"{path}: not a PE file")
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[offset:offset + 4] != b"PE\0\0":
        raise SystemExit(f"{path}: no PE header")
    machine = struct.unpack_from("<H", data, offset + 4)[0]
    if machine not in PE_MACHINES:
        raise SystemExit(f"{path}: PE machine 0x{machine:04X} is neither i386 nor x86-64")
    return PE_MACHINES[machine]


# The libraries a wheel bundles, for each platform: the library and the stream library.
BUNDLES = {"elf": ("libQuorvel.so", "libQuorvelStream.so"), "pe": ("Quorvel.dll", "QuorvelStream.dll")}


def platform_tag():
    present = {path.name for path in PACKAGE.iterdir()}
    bundles = [kind for kind, names in BUNDLES.items() if present & set(names)]
    if len(bundles) != 1 or not set(BUNDLES[bundles[0]]) <= present:
        found = sorted(present & {name for names in BUNDLES.values() for name in names})
        raise SystemExit(f"{PACKAGE}: expected the library and the stream library of one platform, found "
                         f"{found or 'none'}; build the wheel with `cmake --build <build dir>`, which stages them")
    tag = _elf_platform if bundles[0] == "elf" else _pe_platform
    tags = {name: tag(PACKAGE / name) for name in BUNDLES[bundles[0]]}
    if len(set(tags.values())) != 1:
        raise SystemExit(f"{PACKAGE}: the bundled libraries need different platforms: {tags}")
    return next(iter(tags.values()))


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True  # it holds binaries: a platform wheel, installed into platlib


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        return "py3", "none", platform_tag()


setup(distclass=BinaryDistribution, cmdclass={"bdist_wheel": PlatformWheel})
