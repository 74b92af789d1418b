#!/usr/bin/env python3
"""Writes the release archive: the library, the 64-bit VST3 bundle and CLAP file, the
musician's guide, the license, the curves picture and their SHA-256 sums, in one folder named
after the version.

    package/dist.py SOURCE_DIR LIBRARY VERSION --plugins WIN64_PLUGINS OUTPUT.zip

WIN64_PLUGINS is the win64 tree's plugins/ folder, which holds vst3/Ombrelune-Arc2.vst3/ and
clap/Ombrelune-Arc2.clap; they go into the archive's VST3/ and CLAP/ folders.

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


# The 64-bit plugins' files, as the archive holds them and as the win64 tree's plugins/ does.
PLUGIN_FILES = {
    "CLAP/Ombrelune-Arc2.clap": "clap/Ombrelune-Arc2.clap",
    "VST3/Ombrelune-Arc2.vst3/Contents/Resources/moduleinfo.json":
        "vst3/Ombrelune-Arc2.vst3/Contents/Resources/moduleinfo.json",
    "VST3/Ombrelune-Arc2.vst3/Contents/x86_64-win/Ombrelune-Arc2.vst3":
        "vst3/Ombrelune-Arc2.vst3/Contents/x86_64-win/Ombrelune-Arc2.vst3",
}


def members(source_dir, library, version, plugins):
    """Name in the archive → bytes, for every file but SHA256SUMS."""
    def read(*parts):
        path = os.path.join(*parts)
        if not os.path.isfile(path):
            sys.exit(f"{path} is missing: build the win64 tree first (scripts/build.sh win64)")
        with open(path, "rb") as f:
            return f.read()

    guide = read(source_dir, "package", "README.txt").replace(b"@VERSION@", version.encode())
    files = {
        "Ombrelune-Arc2.sem": read(library),
        "README.txt": windows_text(guide),
        "LICENSE.txt": windows_text(read(source_dir, "LICENSE")),
        "curves.svg": read(source_dir, "docs", "curves.svg"),
    }
    files.update({name: read(plugins, path) for name, path in PLUGIN_FILES.items()})
    return files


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
    if len(argv) != 7 or argv[4] != "--plugins":
        sys.exit(f"usage: {argv[0]} SOURCE_DIR LIBRARY VERSION --plugins WIN64_PLUGINS OUTPUT.zip")
    source_dir, library, version, _, plugins, output = argv[1:]
    files = members(source_dir, library, version, plugins)
    sums = "".join(f"{hashlib.sha256(files[n]).hexdigest()}  {n}\n" for n in sorted(files))
    files["SHA256SUMS"] = sums.encode()
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    write_zip(output, f"Ombrelune-Arc2-{version}", files, release_time(source_dir))


if __name__ == "__main__":
    main(sys.argv)
