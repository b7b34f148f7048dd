#!/usr/bin/env python3
"""A DLL's or a program's PE header as the Windows loader reads it: ASLR (DYNAMIC_BASE, and
HIGH_ENTROPY_VA on 64-bit), DEP (NX_COMPAT), a valid image checksum, and, when SOURCE_DATE_EPOCH is
given, that time stamp and no other, so that a rebuild of the same commit gives the same bytes.
With --large-address-aware, that the image may use addresses above 2 GiB (a 32-bit program
otherwise gets half the address space a 64-bit Windows can give it).

    check_pe.py <Quorvel.dll | quorvel.exe> [--timestamp SOURCE_DATE_EPOCH] [--large-address-aware]
"""
import argparse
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


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("dll")
    parser.add_argument("--timestamp", type=int)
    parser.add_argument("--large-address-aware", action="store_true")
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
