#!/usr/bin/env python3
"""Writes the release archive: the library, the musician's guide, the license, the curves
picture and their SHA-256 sums, in one folder named after the version.

    package/dist.py SOURCE_DIR LIBRARY VERSION OUTPUT.zip

The same inputs give the same bytes: members in sorted order, one fixed date, fixed
permissions, no extra fields. The date is SOURCE_DATE_EPOCH if set, else the time of the
commit checked out in SOURCE_DIR, else the earliest date a zip file can hold.
"""
import hashlib
import os
import subprocess
import sys
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC


def release_time(source_dir):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return ZIP_EPOCH


def windows_text(data):
    """Plain text with CRLF line ends, whatever the checkout did to it."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def members(source_dir, library, version):
    """Name in the archive → bytes, for every file but SHA256SUMS."""
    def read(*parts):
        with open(os.path.join(*parts), "rb") as f:
            return f.read()

    guide = read(source_dir, "package", "README.txt").replace(b"@VERSION@", version.encode())
    return {
        "Ombrelune-Arc2.sem": read(library),
        "README.txt": windows_text(guide),
        "LICENSE.txt": windows_text(read(source_dir, "LICENSE")),
        "curves.svg": read(source_dir, "docs", "curves.svg"),
    }


def write_zip(path, folder, files, when):
    date_time = time.gmtime(max(when, ZIP_EPOCH))[:6]
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in sorted(files):
            info = zipfile.ZipInfo(f"{folder}/{name}", date_time=date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = 0o100644 << 16
            archive.writestr(info, files[name], compresslevel=9)
    os.replace(partial, path)


def main(argv):
    if len(argv) != 5:
        sys.exit(f"usage: {argv[0]} SOURCE_DIR LIBRARY VERSION OUTPUT.zip")
    source_dir, library, version, output = argv[1:]
    files = members(source_dir, library, version)
    sums = "".join(f"{hashlib.sha256(files[n]).hexdigest()}  {n}\n" for n in sorted(files))
    files["SHA256SUMS"] = sums.encode()
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    write_zip(output, f"Ombrelune-Arc2-{version}", files, release_time(source_dir))


if __name__ == "__main__":
    main(sys.argv)
