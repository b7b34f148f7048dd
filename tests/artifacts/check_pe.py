#!/usr/bin/env python3
"""A DLL's or a program's PE header as the Windows loader reads it: ASLR (DYNAMIC_BASE, and
HIGH_ENTROPY_VA on 64-bit), DEP (NX_COMPAT), a valid image checksum, and, when SOURCE_DATE_EPOCH is
given, that time stamp and no other, so that a rebuild of the same commit gives the same bytes.
With --large-address-aware, that the image may use addresses above 2 GiB (a 32-bit program
otherwise gets half the address space a 64-bit Windows can give it). With --like, the same
Characteristics and DllCharacteristics as another image (a second DLL is built as the core is).
With --version, a version resource that names the file and gives that version.

    check_pe.py <Quorvel.dll | quorvel.exe> [--timestamp SOURCE_DATE_EPOCH] [--large-address-aware]
                [--like Quorvel.dll] [--version X.Y.Z]
"""
import argparse
import os
import struct
import sys

DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
HIGH_ENTROPY_VA = 0x0020
PE32, PE32_PLUS = 0x10B, 0x20B
LARGE_ADDRESS_AWARE = 0x0020  # in the file header's Characteristics


def checksum(image: bytes, field: int) -> int:
    """The image checksum: 16-bit one's-complement-style sum of the file with the checksum field
    taken as zero, folded to 16 bits, plus the file's length."""
    data = image[:field] + b"\0\0\0\0" + image[field + 4 :]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def flags(image: bytes) -> tuple[int, int]:
    """The file header's Characteristics and the optional header's DllCharacteristics."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    (file_characteristics,) = struct.unpack_from("<H", image, pe + 22)
    (characteristics,) = struct.unpack_from("<H", image, pe + 24 + 70)
    return file_characteristics, characteristics


def version_failures(image: bytes, name: str, version: str) -> list[str]:
    """The version resource's fixed part (VS_FIXEDFILEINFO, found by its signature) and its
    OriginalFilename string (UTF-16, as resources hold text)."""
    signature = struct.pack("<I", 0xFEEF04BD)
    at = image.find(signature)
    if at < 0:
        return ["no version resource (no VS_FIXEDFILEINFO)"]
    major, minor, patch = (int(part) for part in version.split("."))
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", image, at + 8)
    want = ((major << 16) | minor, patch << 16)
    failures = []
    for what, got in (("file", (file_ms, file_ls)), ("product", (product_ms, product_ls))):
        if got != want:
            shown = f"{got[0] >> 16}.{got[0] & 0xFFFF}.{got[1] >> 16}.{got[1] & 0xFFFF}"
            failures.append(f"version resource: {what} version {shown}, want {version}.0")
    original = "OriginalFilename\0".encode("utf-16-le")
    at = image.find(original)
    if at < 0:
        failures.append("version resource: no OriginalFilename")
    else:
        # The value follows, aligned to 4 bytes.
        value = at + len(original)
        value += (-value) % 4
        end = image.find(b"\0\0", value)
        while end >= 0 and (end - value) % 2:
            end = image.find(b"\0\0", end + 1)
        found = image[value:end].decode("utf-16-le", "replace")
        if found.lower() != name.lower():
            failures.append(f"version resource: OriginalFilename {found!r}, want {name!r}")
    return failures


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("dll")
    parser.add_argument("--timestamp", type=int)
    parser.add_argument("--large-address-aware", action="store_true")
    parser.add_argument("--like")
    parser.add_argument("--version")
    args = parser.parse_args()
    image = open(args.dll, "rb").read()
    failures = []
    if image[:2] != b"MZ":
        print(f"check_pe: {args.dll}: not a PE image")
        return 1
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe : pe + 4] != b"PE\0\0":
        print(f"check_pe: {args.dll}: no PE signature")
        return 1
    (timestamp,) = struct.unpack_from("<I", image, pe + 8)
    (file_characteristics,) = struct.unpack_from("<H", image, pe + 22)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    if magic not in (PE32, PE32_PLUS):
        print(f"check_pe: {args.dll}: optional header magic {magic:#x}")
        return 1
    checksum_field = optional + 64
    (stored,) = struct.unpack_from("<I", image, checksum_field)
    (characteristics,) = struct.unpack_from("<H", image, optional + 70)

    wanted = {"DYNAMIC_BASE": DYNAMIC_BASE, "NX_COMPAT": NX_COMPAT}
    if magic == PE32_PLUS:
        wanted["HIGH_ENTROPY_VA"] = HIGH_ENTROPY_VA
    for name, bit in wanted.items():
        if not characteristics & bit:
            failures.append(f"DllCharacteristics {characteristics:#06x} lacks {name}")
    if args.large_address_aware and not file_characteristics & LARGE_ADDRESS_AWARE:
        failures.append(f"Characteristics {file_characteristics:#06x} lacks LARGE_ADDRESS_AWARE")
    computed = checksum(image, checksum_field)
    if stored != computed:
        failures.append(f"checksum {stored:#010x} stored, {computed:#010x} computed")
    if args.like is not None:
        reference = flags(open(args.like, "rb").read())
        if (file_characteristics, characteristics) != reference:
            failures.append(f"Characteristics {file_characteristics:#06x} and DllCharacteristics "
                            f"{characteristics:#06x}, {args.like} has {reference[0]:#06x} and "
                            f"{reference[1]:#06x}")
    if args.version is not None:
        failures += version_failures(image, os.path.basename(args.dll), args.version)
    if args.timestamp is not None and timestamp != args.timestamp:
        failures.append(f"time stamp {timestamp}, want SOURCE_DATE_EPOCH {args.timestamp}")

    kind = "PE32+" if magic == PE32_PLUS else "PE32"
    print(f"{args.dll}: {kind}, DllCharacteristics {characteristics:#06x}, "
          f"checksum {stored:#010x}, time stamp {timestamp}")
    for failure in failures:
        print(f"check_pe: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
