#!/usr/bin/env python3
"""A release archive's members as scripts/archive.py promises them: sorted by name, every time
stamp SOURCE_DATE_EPOCH (zip: its two-second field, in UTC), owner and group 0 with no names,
modes 0755 or 0644 (links 0777), and a gzip header with no name and no time.

    check_archive_members.py SOURCE_DATE_EPOCH ARCHIVE...
"""
import sys
import tarfile
import time
import zipfile


def check_tar(path, epoch):
    problems = []
    with open(path, "rb") as f:
        header = f.read(10)
    if header[3] & 0x08 or int.from_bytes(header[4:8], "little") != 0:
        problems.append("the gzip header holds a file name or a time")
    with tarfile.open(path) as tar:
        members = tar.getmembers()
    names = [m.name for m in members]
    if names != sorted(names, key=str.encode):
        problems.append("members are not sorted by name")
    for m in members:
        want = 0o777 if m.issym() else (0o755 if m.isdir() or m.mode & 0o111 else 0o644)
        if m.mtime != epoch:
            problems.append(f"{m.name}: time {m.mtime}")
        if (m.uid, m.gid, m.uname, m.gname) != (0, 0, "", ""):
            problems.append(f"{m.name}: owner {m.uid}:{m.gid} {m.uname!r}:{m.gname!r}")
        if m.mode != want:
            problems.append(f"{m.name}: mode {m.mode:o}")
    return len(members), problems


def check_zip(path, epoch):
    problems = []
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    stamp = stamp[:5] + (stamp[5] // 2 * 2,)
    with zipfile.ZipFile(path) as z:
        members = z.infolist()
    names = [m.filename for m in members]
    if names != sorted(names, key=str.encode):
        problems.append("members are not sorted by name")
    for m in members:
        mode = (m.external_attr >> 16) & 0o7777
        if m.date_time != stamp:
            problems.append(f"{m.filename}: time {m.date_time}")
        if mode not in (0o755, 0o644) or (m.is_dir() and mode != 0o755):
            problems.append(f"{m.filename}: mode {mode:o}")
    return len(members), problems


def main():
    epoch, archives = int(sys.argv[1]), sys.argv[2:]
    failed = False
    for archive in archives:
        count, problems = (check_zip if archive.endswith(".zip") else check_tar)(archive, epoch)
        for problem in problems[:10]:
            print(f"{archive}: {problem}")
        failed |= bool(problems) or count == 0
        print(f"{archive}: {count} members, {'ok' if not problems else f'{len(problems)} problems'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
