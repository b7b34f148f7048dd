#!/usr/bin/env python3
"""Packs a folder into a .tar.gz or .zip whose bytes depend only on the files' contents and names:
members sorted by name, every time stamp SOURCE_DATE_EPOCH, owner and group 0 with no names, modes
0755 for folders and executables and 0644 for the rest, symbolic links kept as links (tar only),
and no name or time in the gzip header.

    archive.py <folder> <out.tar.gz | out.zip>     (SOURCE_DATE_EPOCH must be set)

The folder itself is the archive's one top-level entry.
"""
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


def members(folder):
    """Every path below and including folder, relative to its parent, sorted bytewise."""
    parent = os.path.dirname(os.path.abspath(folder))
    found = [os.path.basename(os.path.abspath(folder))]
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(base, name), parent))
    return parent, sorted(found, key=lambda p: p.replace(os.sep, "/").encode())


def mode_of(path):
    st = os.lstat(path)
    if stat.S_ISDIR(st.st_mode) or st.st_mode & 0o111:
        return 0o755
    return 0o644


def write_tar(folder, out, epoch):
    parent, names = members(folder)
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name in names:
            path = os.path.join(parent, name)
            info = tar.gettarinfo(path, arcname=name.replace(os.sep, "/"))
            info.mtime = epoch
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if info.issym():
                info.mode = 0o777
            else:
                info.mode = mode_of(path)
            if info.isreg():
                with open(path, "rb") as f:
                    tar.addfile(info, f)
            else:
                tar.addfile(info)
    with open(out, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as z:
            z.write(raw.getvalue())


def write_zip(folder, out, epoch):
    parent, names = members(folder)
    # Zip times are local-time fields with two-second steps, from 1980 on; taken in UTC.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name in names:
            path = os.path.join(parent, name)
            if os.path.islink(path):
                sys.exit(f"archive: {path}: a zip archive cannot hold a symbolic link")
            arcname = name.replace(os.sep, "/")
            directory = os.path.isdir(path)
            info = zipfile.ZipInfo(arcname + "/" if directory else arcname, date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below are read back
            info.external_attr = ((stat.S_IFDIR if directory else stat.S_IFREG) | mode_of(path)) << 16
            if directory:
                info.external_attr |= 0x10  # the MS-DOS folder flag
                z.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    z.writestr(info, f.read())


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    folder, out = sys.argv[1:]
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch or not epoch.isdigit():
        sys.exit("archive: SOURCE_DATE_EPOCH must be set to a time in seconds")
    if out.endswith(".tar.gz"):
        write_tar(folder, out, int(epoch))
    elif out.endswith(".zip"):
        write_zip(folder, out, int(epoch))
    else:
        sys.exit(f"archive: {out}: want a .tar.gz or .zip name")


if __name__ == "__main__":
    main()
