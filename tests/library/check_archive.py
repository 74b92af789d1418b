#!/usr/bin/env python3
"""Checks the release archive that `make dist` ships:

    check_archive.py WORK_DIR SOURCE_DIR VERSION LIBRARY DIST_COMMAND...

DIST_COMMAND, given an output path, writes the archive. It is run twice, the second time
later and in another time zone; both archives must be the same bytes. Then the contents:
exactly the expected files in one folder named after the version, the library as built, the
64-bit VST3 bundle and CLAP file as the win64 tree built them,
the guide and the license with Windows line ends, the picture as in docs/, and SHA256SUMS
naming every other file with its right sum.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile


PLUGINS = ["CLAP/Ombrelune-Arc2.clap", "VST3/Ombrelune-Arc2.vst3/Contents/Resources/moduleinfo.json",
           "VST3/Ombrelune-Arc2.vst3/Contents/x86_64-win/Ombrelune-Arc2.vst3"]


def pe_machine(data):
    """The machine field of a PE file's header, or None."""
    if data[:2] != b"MZ":
        return None
    offset = int.from_bytes(data[0x3C:0x40], "little")
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    return int.from_bytes(data[offset + 4:offset + 6], "little")


def make(command, output, **env):
    subprocess.run(command + [output], check=True, env={**os.environ, **env})
    with open(output, "rb") as f:
        return f.read()


def crlf_only(data):
    """Every line ends in CRLF: no bare LF, no bare CR, and a last line end."""
    return data.endswith(b"\r\n") and data.count(b"\n") == data.count(b"\r\n") == data.count(b"\r")


def main(work_dir, source_dir, version, library, command):
    shutil.rmtree(work_dir, ignore_errors=True)
    name = f"Ombrelune-Arc2-{version}.zip"
    first = make(command, os.path.join(work_dir, "one", name), TZ="UTC")
    time.sleep(1.1)
    second = make(command, os.path.join(work_dir, "two", name), TZ="Pacific/Kiritimati")
    problems = []
    if first != second:
        problems.append("two runs gave archives that differ")

    def read(*parts):
        with open(os.path.join(*parts), "rb") as f:
            return f.read()

    folder = f"Ombrelune-Arc2-{version}/"
    with zipfile.ZipFile(os.path.join(work_dir, "one", name)) as archive:
        if archive.testzip() is not None:
            problems.append(f"bad CRC in {archive.testzip()}")
        infos = archive.infolist()
        names = [i.filename for i in infos]
        expected = [folder + n for n in sorted(
                    ["LICENSE.txt", "Ombrelune-Arc2.sem", "README.txt", "SHA256SUMS", "curves.svg"] + PLUGINS)]
        if names != expected:
            problems.append(f"members {names}, expected {expected} in this order")
        if len({i.date_time for i in infos}) != 1:
            problems.append("members carry different dates")
        for i in infos:
            if i.extra or i.external_attr != 0o100644 << 16 or i.compress_type != zipfile.ZIP_DEFLATED:
                problems.append(f"{i.filename}: extra fields, attributes or method not fixed")
        files = {n[len(folder):]: archive.read(n) for n in names if n.startswith(folder)}

    want = {
        "Ombrelune-Arc2.sem": read(library),
        "curves.svg": read(source_dir, "docs", "curves.svg"),
    }
    # The 64-bit plugins, as the win64 tree built them, for 64-bit Windows (PE machine x86-64).
    plugins = command[command.index("--plugins") + 1]
    for member in PLUGINS:
        want[member] = read(plugins, member.replace("CLAP/", "clap/", 1).replace("VST3/", "vst3/", 1))
        if member.endswith((".clap", "-win/Ombrelune-Arc2.vst3")) and pe_machine(want[member]) != 0x8664:
            problems.append(f"{member} is not a 64-bit x86 Windows file")
    for member, data in want.items():
        if files.get(member) != data:
            problems.append(f"{member} is not the file it should be")
    license_text = read(source_dir, "LICENSE").replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    if files.get("LICENSE.txt") != license_text:
        problems.append("LICENSE.txt is not LICENSE with CRLF line ends")
    guide = files.get("README.txt", b"")
    if not crlf_only(guide):
        problems.append("README.txt does not end every line with CRLF")
    if not guide.startswith(f"Ombrelune-Arc2 {version}\r\n".encode()):
        problems.append("README.txt does not open with the name and version")
    if b"@VERSION@" in guide:
        problems.append("README.txt keeps a placeholder")

    listed = {}
    for line in files.get("SHA256SUMS", b"").decode().splitlines():
        digest, _, member = line.partition("  ")
        listed[member] = digest
    others = {n: hashlib.sha256(d).hexdigest() for n, d in files.items() if n != "SHA256SUMS"}
    if listed != others:
        problems.append(f"SHA256SUMS lists {listed}, the files are {others}")

    if problems:
        sys.exit("release archive:\n  " + "\n  ".join(problems))
    shutil.rmtree(work_dir)
    print(f"{name}: reproducible, {len(files)} files as they should be")


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(f"usage: {sys.argv[0]} WORK_DIR SOURCE_DIR VERSION LIBRARY DIST_COMMAND...")
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
