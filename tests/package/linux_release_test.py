#!/usr/bin/env python3
"""The Linux release files `make dist` copies out of the two Linux trees, as users get them:
the archive and the Debian package for x86-64 and for aarch64.

- Reproducible: built again from a copy of the sources in another folder, into other build
  folders, the four files are the same bytes.
- The archives: one folder, the bundle with its .so stripped, the VST3 bundle and the CLAP
  file (stripped too) in folders of their own, the tool and its man page, README and
  LICENSE; root's owner, one date, fixed modes; binaries for their processor.
- The packages: lintian finds no error and no warning but the ones known and explained;
  the fields and files are those of Debian's own LV2 packages.
- The man page: at 80 columns no line runs past the edge, it offers no --library (the
  native tool loads no library file), and the README its SEE ALSO names is in the package.
- The amd64 package installed by dpkg into a fresh root, which holds this machine's libc6
  record so that Depends is checked: what it installed runs (the tool renders the bits of
  the build tree's tool, LV2 hosts find and run both plugins from it, the VST3 and CLAP
  plugins in /usr/lib/vst3 and /usr/lib/clap give the tree's bits, the man page formats
  without a warning), and removing it leaves nothing. The arm64 package likewise, its
  tool run under qemu-aarch64.

    linux_release_test.py --source DIR --x86-tree DIR --aarch64-tree DIR --version V --work DIR
"""
import argparse
import io
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "package"))
sys.path.insert(0, os.path.join(here, "..", "..", "tools", "analysis"))
from dist import release_time  # noqa: E402
from float_wav import read_float_wav  # noqa: E402

ARGS = None
QEMU = ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"]
ARCHES = {"x86_64": ("amd64", 62), "aarch64": ("arm64", 183)}  # Debian's name, ELF e_machine
URIS = ["https://ombrelune.example.org/plugins/arc2", "https://ombrelune.example.org/plugins/arc2-daw"]
# What lintian may still say, and why: the changelog closes no bug because the package is
# not uploaded to Debian, so there is no "intent to package" bug to close.
KNOWN_WARNINGS = {"initial-upload-closes-no-bugs"}
# The VST3 bundle and the CLAP file, as the archive's folders and /usr/lib hold them.
FORMAT_FILES = {arch: ["clap/Ombrelune-Arc2.clap", "vst3/Ombrelune-Arc2.vst3/Contents/Resources/moduleinfo.json",
                       "vst3/Ombrelune-Arc2.vst3/Contents/%s-linux/Ombrelune-Arc2.so" % arch]
                for arch in ("x86_64", "aarch64")}


def run(*command, env=None, cwd=None):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, env=env, cwd=cwd)
    return done.returncode, done.stdout + done.stderr


def tree_of(arch):
    return ARGS.x86_tree if arch == "x86_64" else ARGS.aarch64_tree


def release_files(tree, arch):
    package = os.path.join(tree, "package")
    return [os.path.join(package, "ombrelune-arc2-%s-linux-%s.tar.gz" % (ARGS.version, arch)),
            os.path.join(package, "ombrelune-arc2_%s-1_%s.deb" % (ARGS.version, ARCHES[arch][0]))]


def elf_machine(data):
    assert data[:4] == b"\x7fELF", "not an ELF file"
    return struct.unpack("<H", data[18:20])[0]


def elf_sections(data):
    """The section names of a little-endian 64-bit ELF file."""
    shoff, = struct.unpack("<Q", data[40:48])
    shentsize, shnum, shstrndx = struct.unpack("<HHH", data[58:64])
    headers = [data[shoff + i * shentsize:shoff + (i + 1) * shentsize] for i in range(shnum)]
    strings_at, = struct.unpack("<Q", headers[shstrndx][24:32])
    names = []
    for h in headers:
        at = strings_at + struct.unpack("<I", h[:4])[0]
        names.append(data[at:data.index(b"\0", at)].decode())
    return names


def sweep_wav(path, frames=20000, rate=48000):
    import math
    samples = [0.9 * math.sin(2 * math.pi * (30 * i / rate + 6000 * (i / rate) ** 2)) for i in range(frames)]
    data = struct.pack("<%df" % frames, *samples)
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class LinuxRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.epoch = release_time(ARGS.source)
        cls.sweep = os.path.join(ARGS.work, "sweep.wav")
        sweep_wav(cls.sweep)
        # The build tree's own tool on the sweep: what every installed tool must write.
        cls.expected = os.path.join(ARGS.work, "expected.wav")
        code, text = run(os.path.join(ARGS.x86_tree, "tools", "render", "ombrelune-render"), cls.sweep,
                         "--amount", "0.6", "--bits", "24", "-o", cls.expected)
        assert code == 0, text

    def test_reproducible_from_a_copy_elsewhere(self):
        work = os.path.join(ARGS.work, "elsewhere")
        shutil.rmtree(work, ignore_errors=True)
        copy = os.path.join(work, "sources-in-another-folder")
        skip = {"build", "dist"}
        os.makedirs(copy)
        for entry in os.listdir(ARGS.source):
            if entry.startswith(".") or entry in skip:
                continue
            origin = os.path.join(ARGS.source, entry)
            (shutil.copytree if os.path.isdir(origin) else shutil.copy2)(origin, os.path.join(copy, entry))
        # The copy holds no commit: it is given the date the trees took from theirs.
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(self.epoch))
        for arch, toolchain in (("x86_64", "x86_64"), ("aarch64", "aarch64")):
            with self.subTest(arch=arch):
                tree = os.path.join(work, "a-build-folder-of-another-length-" + arch)
                code, text = run("cmake", "-S", copy, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DOMBRELUNE_TESTS=OFF",
                                 "-DCMAKE_TOOLCHAIN_FILE=%s/cmake/toolchain-linux-%s.cmake" % (copy, toolchain), env=env)
                self.assertEqual(code, 0, text)
                code, text = run("cmake", "--build", tree, "-j", os.environ.get("JOBS", "2"), "--target",
                                 "ombrelune_linux_dist", env=env)
                self.assertEqual(code, 0, text)
                for shipped, again in zip(release_files(tree_of(arch), arch), release_files(tree, arch)):
                    self.assertEqual(read(again), read(shipped), os.path.basename(shipped) + " differs")
        shutil.rmtree(work, ignore_errors=True)

    def test_archives_hold_what_a_user_needs(self):
        for arch, (_, machine) in ARCHES.items():
            with self.subTest(arch=arch):
                archive = release_files(tree_of(arch), arch)[0]
                top = "ombrelune-arc2-%s-linux-%s" % (ARGS.version, arch)
                with tarfile.open(archive) as tar:
                    members = tar.getmembers()
                    names = [m.name for m in members]
                    self.assertEqual(names, sorted(names))
                    for m in members:
                        self.assertEqual((m.uid, m.gid, m.uname, m.gname, m.mtime), (0, 0, "root", "root", self.epoch),
                                         m.name)
                        self.assertEqual(m.mode, 0o755 if m.isdir() or m.name.endswith((".so", ".clap",
                                                                                         "/bin/ombrelune-render"))
                                         else 0o644, m.name)
                    files = {m.name[len(top) + 1:]: tar.extractfile(m).read() for m in members if m.isfile()}
                bundle = os.path.join(tree_of(arch), "dist", "ombrelune-arc2.lv2")
                self.assertEqual(sorted(files), sorted(
                    ["README.md", "LICENSE", "bin/ombrelune-render", "man/man1/ombrelune-render.1"] +
                    ["ombrelune-arc2.lv2/" + n for n in os.listdir(bundle)] + FORMAT_FILES[arch]))
                self.assertTrue(all(n.startswith(top + "/") or n == top for n in names))
                for binary in ("bin/ombrelune-render", "ombrelune-arc2.lv2/ombrelune-arc2.so", FORMAT_FILES[arch][0],
                               FORMAT_FILES[arch][2]):
                    self.assertEqual(elf_machine(files[binary]), machine, binary)
                    sections = elf_sections(files[binary])
                    self.assertNotIn(".symtab", sections, binary + " is not stripped")
                    self.assertFalse([s for s in sections if s.startswith(".debug")], binary)
                self.assertEqual(files["man/man1/ombrelune-render.1"],
                                 read(os.path.join(tree_of(arch), "man", "ombrelune-render.1")))

    def test_packages_pass_lintian(self):
        for arch in ARCHES:
            with self.subTest(arch=arch):
                code, text = run("lintian", "--allow-root", release_files(tree_of(arch), arch)[1])
                tags = [line for line in text.splitlines() if line[:2] in ("E:", "W:")]
                self.assertFalse([t for t in tags if t.startswith("E:")], text)
                self.assertLessEqual({t.split()[2] for t in tags if t.startswith("W:")}, KNOWN_WARNINGS, text)

    def test_package_fields_and_places(self):
        for arch, (debian_arch, _) in ARCHES.items():
            with self.subTest(arch=arch):
                deb = release_files(tree_of(arch), arch)[1]
                fields = {}
                for field in ("Package", "Version", "Architecture", "Section", "Depends", "Maintainer"):
                    code, text = run("dpkg-deb", "-f", deb, field)
                    fields[field] = text.strip()
                self.assertEqual(fields["Package"], "ombrelune-arc2")
                self.assertEqual(fields["Version"], ARGS.version + "-1")
                self.assertEqual(fields["Architecture"], debian_arch)
                self.assertEqual(fields["Section"], "sound")
                # The C library alone, at the version dpkg-shlibdeps found.
                self.assertRegex(fields["Depends"], r"^libc6 \(>= 2\.\d+\)$")
                code, listing = run("dpkg-deb", "-c", deb)
                self.assertEqual(code, 0, listing)
                entries = {}
                for line in listing.splitlines():
                    mode, owner, _, _, _, path = line.split(None, 5)
                    entries[path] = (mode, owner)
                    self.assertEqual(owner, "root/root", path)
                bundle = "./usr/lib/lv2/ombrelune-arc2.lv2/"
                files = sorted(p for p, (m, _) in entries.items() if m.startswith("-"))
                self.assertEqual([p for p in files if not p.startswith(bundle)], sorted([
                    "./usr/bin/ombrelune-render", "./usr/share/doc/ombrelune-arc2/README.md.gz",
                    "./usr/share/doc/ombrelune-arc2/changelog.Debian.gz",
                    "./usr/share/doc/ombrelune-arc2/copyright", "./usr/share/man/man1/ombrelune-render.1.gz"] +
                    ["./usr/lib/" + n for n in FORMAT_FILES[arch]]))
                self.assertIn(bundle + "ombrelune-arc2.so", files)
                for path in files:
                    self.assertEqual(entries[path][0], "-rwxr-xr-x" if path.endswith("/bin/ombrelune-render")
                                     else "-rw-r--r--", path)

    def test_man_page_fits_80_columns_and_points_to_what_ships(self):
        for arch in ARCHES:
            with self.subTest(arch=arch):
                manpage = os.path.join(tree_of(arch), "man", "ombrelune-render.1")
                code, text = run("man", "--warnings", "-l", "-Tutf8", manpage,
                                 env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", MAN_KEEP_STDERR="1"))
                self.assertEqual(code, 0, text)
                # Bold and underline as man writes them to a pipe: the character, backspace, again.
                lines = re.sub(".\b", "", text).expandtabs().splitlines()
                self.assertGreater(len(lines), 40, text)
                long = [line for line in lines if len(line) > 80]
                self.assertEqual(long, [], "lines past 80 columns")
                self.assertNotIn("warning", text)
                flat = " ".join(lines).replace("\u2010", "-")
                for section in ("SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXAMPLES", "EXIT STATUS", "SEE ALSO"):
                    self.assertIn("\n" + section + "\n", "\n" + "\n".join(lines) + "\n")
                # The native tool loads no library file: its page offers none.
                self.assertIn("--oversample", flat)
                self.assertNotIn("--library", flat)
                # The guide SEE ALSO names is in the package, where it says.
                guide = re.search(r"(/usr/share/doc/ombrelune-arc2/\S+\.gz)", flat).group(1)
                code, listing = run("dpkg-deb", "-c", release_files(tree_of(arch), arch)[1])
                self.assertIn("." + guide, listing.split())
                code, data = run("sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar xOf - \"$1\" | gzip -dc",
                                 release_files(tree_of(arch), arch)[1], "." + guide)
                self.assertEqual(code, 0, data)
                self.assertEqual(data, read(os.path.join(ARGS.source, "README.md")).decode("utf-8"))

    def install(self, arch, root):
        shutil.rmtree(root, ignore_errors=True)
        for sub in ("updates", "info"):
            os.makedirs(os.path.join(root, "var", "lib", "dpkg", sub))
        # A fresh root with this machine's C library recorded, so Depends is held to it.
        code, libc = run("dpkg-query", "-s", "libc6:amd64")
        self.assertEqual(code, 0, libc)
        with open(os.path.join(root, "var", "lib", "dpkg", "status"), "w") as f:
            f.write(libc.rstrip("\n") + "\n\n" if arch == "x86_64" else "")
        extra = [] if arch == "x86_64" else ["--force-architecture", "--force-depends"]
        code, text = run("dpkg", "--root=" + root, "--log=/dev/null", *extra, "-i", release_files(tree_of(arch), arch)[1])
        self.assertEqual(code, 0, text)

    def remove(self, root):
        code, text = run("dpkg", "--root=" + root, "--log=/dev/null", "--force-depends", "-r", "ombrelune-arc2")
        self.assertEqual(code, 0, text)
        left = [os.path.join(d, f) for d, _, fs in os.walk(os.path.join(root, "usr")) for f in fs]
        self.assertEqual(left, [])

    def test_amd64_package_installed_and_run(self):
        root = os.path.join(ARGS.work, "root-amd64")
        self.install("x86_64", root)
        out = os.path.join(ARGS.work, "installed.wav")
        code, text = run(root + "/usr/bin/ombrelune-render", self.sweep, "--amount", "0.6", "--bits", "24", "-o", out)
        self.assertEqual(code, 0, text)
        self.assertEqual(read(out), read(self.expected))
        # LV2 hosts on the installed path: both plugins, and the same bits as the tree's bundle.
        env = dict(os.environ, LV2_PATH=root + "/usr/lib/lv2")
        code, text = run("lv2ls", env=env)
        self.assertEqual(sorted(text.split()), URIS, text)
        outputs = []
        for lv2_path in (root + "/usr/lib/lv2", os.path.join(ARGS.x86_tree, "dist")):
            out = os.path.join(ARGS.work, "lv2apply-%d.wav" % len(outputs))
            code, text = run("lv2apply", "-i", self.sweep, "-o", out, "-c", "amount", "0.7", "-c", "oversampling", "4",
                             URIS[1], env=dict(os.environ, LV2_PATH=lv2_path))
            self.assertEqual(code, 0, text)
            # libsndfile's PEAK chunk holds the second it wrote the file: the rate, the
            # channels and the samples are what must match.
            outputs.append(read_float_wav(read(out)))
        self.assertEqual(outputs[0][:2], (48000, 2))
        self.assertEqual(len(outputs[0][2]), 20000 * 2 * 4, "lv2apply wrote another length than the sweep's")
        self.assertEqual(outputs[0], outputs[1])
        # The VST3 and CLAP plugins where their hosts look, with the tree's bits.
        runner = os.path.join(ARGS.x86_tree, "tests", "plugins", "ombrelune-plugin-run")
        raw = os.path.join(ARGS.work, "plugin-input.raw")
        with open(raw, "wb") as f:
            f.write(struct.pack("<512f", *[0.9 * math.sin(0.02 * i) for i in range(512)]))
        changes = os.path.join(ARGS.work, "plugin-changes.txt")
        with open(changes, "w") as f:
            f.write("0 0 0.7\n0 4 2\n")
        for fmt, installed, tree in (
                ("clap", root + "/usr/lib/clap/Ombrelune-Arc2.clap", os.path.join(ARGS.x86_tree, "plugins", "clap",
                                                                               "Ombrelune-Arc2.clap")),
                ("vst3", root + "/usr/lib/" + FORMAT_FILES["x86_64"][2],
                 os.path.join(ARGS.x86_tree, "plugins", FORMAT_FILES["x86_64"][2]))):
            rendered = []
            for plugin in (installed, tree):
                out = os.path.join(ARGS.work, "%s-%d.raw" % (fmt, len(rendered)))
                code, text = run(runner, fmt, plugin, "--input", raw, "--changes", changes, "--out-left", out,
                                 "--out-right", out + ".right")
                self.assertEqual(code, 0, text)
                rendered.append(read(out) + read(out + ".right"))
            self.assertEqual(rendered[0], rendered[1], fmt)
        code, text = run("man", "--warnings", "-l", "-Tutf8", root + "/usr/share/man/man1/ombrelune-render.1.gz",
                         env=dict(os.environ, MANROFFSEQ="", MAN_KEEP_STDERR="1"))
        self.assertEqual(code, 0, text)
        self.assertIn("--oversample", re.sub(".\b", "", text).replace("\u2010", "-"))
        self.assertNotIn("warning", text)
        self.remove(root)

    def test_arm64_package_installed_and_run_under_qemu(self):
        root = os.path.join(ARGS.work, "root-arm64")
        self.install("aarch64", root)
        out = os.path.join(ARGS.work, "installed-arm64.wav")
        code, text = run(*QEMU, root + "/usr/bin/ombrelune-render", self.sweep, "--amount", "0.6", "--bits", "24", "-o", out)
        self.assertEqual(code, 0, text)
        self.assertEqual(read(out), read(self.expected))
        self.remove(root)

    def test_archive_tool_runs_where_it_is_unpacked(self):
        for arch in ARCHES:
            with self.subTest(arch=arch):
                folder = os.path.join(ARGS.work, "unpacked-" + arch)
                shutil.rmtree(folder, ignore_errors=True)
                with tarfile.open(release_files(tree_of(arch), arch)[0]) as tar:
                    tar.extractall(folder)
                tool = os.path.join(folder, "ombrelune-arc2-%s-linux-%s" % (ARGS.version, arch), "bin", "ombrelune-render")
                out = os.path.join(ARGS.work, "unpacked-%s.wav" % arch)
                code, text = run(*([] if arch == "x86_64" else QEMU), tool, self.sweep, "--amount", "0.6", "--bits",
                                 "24", "-o", out)
                self.assertEqual(code, 0, text)
                self.assertEqual(read(out), read(self.expected))
                shutil.rmtree(folder, ignore_errors=True)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--source", "--x86-tree", "--aarch64-tree", "--version", "--work"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
