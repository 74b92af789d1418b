#!/usr/bin/env python3
"""Writes the Linux release files of one processor: the archive for any Linux and the Debian
package, from one build tree's LV2 bundle, VST3 bundle, CLAP file and render tool (stripped
here) and its man page.

    linux_dist.py SOURCE_DIR VERSION ARCH BUNDLE VST3_BUNDLE CLAP_FILE TOOL MANPAGE STRIP OUT_DIR

ARCH is x86_64 or aarch64. Writes OUT_DIR/ombrelune-arc2-VERSION-linux-ARCH.tar.gz and
OUT_DIR/ombrelune-arc2_VERSION-1_DEBARCH.deb. The same inputs give the same bytes: members in
sorted order, every date SOURCE_DATE_EPOCH (else the commit's), root's owner, fixed modes.
The package's Depends are dpkg-shlibdeps's answer for the stripped binaries.
"""
import email.utils
import gzip
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from dist import release_time  # noqa: E402

PACKAGE = "ombrelune-arc2"
DEB_ARCH = {"x86_64": "amd64", "aarch64": "arm64"}
MULTIARCH = {"x86_64": "x86_64-linux-gnu", "aarch64": "aarch64-linux-gnu"}
MAINTAINER = "Ombrelune team <modules@ombrelune.example.org>"
SUMMARY = "stereo waveshaper LV2, VST3 and CLAP plugin and WAV render tool"
DESCRIPTION = """\
 Ombrelune-Arc2 bends one input through a curve whose steepness follows
 Amount, into two outputs: one for Amount and one for its negation.
 .
 This package holds the LV2 bundle with both of its plugins (a CV form for
 modular hosts, and a DAW form with gain, crossfaded switches and optional
 oversampling), the DAW form as a VST3 bundle and as a CLAP plugin, and
 ombrelune-render, which renders WAV files through the same code with the
 same bits."""


def gzip_bytes(data, epoch):
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=epoch) as z:
        z.write(data)
    return out.getvalue()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def stripped(strip, path, work):
    out = os.path.join(work, os.path.basename(path) + ".stripped")
    subprocess.run([strip, "--strip-unneeded", "-o", out, path], check=True)
    return read(out)


def debian_copyright(license_text):
    """The machine-readable copyright file: the project's license, whose notices about the
    Windows library's runtime do not concern these files, and a word on the runtime the tool
    carries."""
    lines = license_text.decode("utf-8").split("Third-party notices")[0].strip().splitlines()
    holder = next(line for line in lines if line.startswith("Copyright "))
    body = [line if line.strip() else "." for line in lines[lines.index(holder) + 1:]]
    while body and body[0] == ".":
        body.pop(0)
    return ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: Ombrelune-Arc2\n"
            "Comment: usr/bin/ombrelune-render contains GCC's runtime libraries (libgcc,\n"
            " libstdc++), under the GNU General Public License version 3 with the GCC Runtime\n"
            " Library Exception, which places no conditions on the program built with them.\n\n"
            "Files: *\n"
            "Copyright: %s\n"
            "License: Expat\n"
            "%s\n" % (holder.replace("Copyright (c) ", "", 1), "\n".join(" " + line for line in body))).encode("utf-8")


def changelog(version, epoch):
    date = email.utils.formatdate(epoch, usegmt=False).replace("-0000", "+0000")
    return ("%s (%s-1) unstable; urgency=medium\n\n"
            "  * Release %s.\n\n"
            " -- %s  %s\n" % (PACKAGE, version, version, MAINTAINER, date)).encode("utf-8")


def tar_bytes(files, epoch, compress):
    """files: archive path -> (bytes, mode); folders are made for every parent, 0755."""
    folders = set()
    for name in files:
        parts = name.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]))
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name in sorted(folders | set(files)):
            info = tarfile.TarInfo(name + ("/" if name in folders else ""))
            info.mtime, info.uid, info.gid, info.uname, info.gname = epoch, 0, 0, "root", "root"
            if name in folders:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            else:
                data, info.mode = files[name]
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return gzip_bytes(raw.getvalue(), epoch) if compress else raw.getvalue()


def ar_bytes(members, epoch):
    out = [b"!<arch>\n"]
    for name, data in members:
        out.append(("%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name, epoch, 0, 0, "100644", len(data))).encode("ascii"))
        out.append(data + (b"\n" if len(data) % 2 else b""))
    return b"".join(out)


def depends(arch, binaries, work):
    """dpkg-shlibdeps on the binaries as they ship; the cross libraries' answer names the
    package with its architecture, which a package of that architecture leaves out."""
    debian = os.path.join(work, "debian")
    os.makedirs(debian, exist_ok=True)
    with open(os.path.join(debian, "control"), "w") as f:
        f.write("Source: %s\n\nPackage: %s\nArchitecture: any\n" % (PACKAGE, PACKAGE))
    env = dict(os.environ, DEB_HOST_ARCH=DEB_ARCH[arch], DEB_HOST_MULTIARCH=MULTIARCH[arch])
    extra = [] if arch == "x86_64" else ["-l/usr/%s/lib" % MULTIARCH[arch]]
    out = subprocess.run(["dpkg-shlibdeps", "-O", "-x" + PACKAGE] + extra + binaries, cwd=work, env=env,
                         capture_output=True, text=True, check=True).stdout
    value = next(line for line in out.splitlines() if line.startswith("shlibs:Depends=")).split("=", 1)[1]
    return value.replace(":" + DEB_ARCH[arch], "")


# The plugins' window library, beside a plugin's binary where the tree built it: the release
# carries no window yet (as it carries no LV2 window bundle), so that it needs nothing but
# the C library; the plugins show the host's own controls without it.
WINDOW_LIBRARY = "Ombrelune-Arc2-window.so"


def tree_files(top, strip, work):
    """Every file under a folder but the window library, relative path -> bytes, shared
    objects stripped."""
    files = {}
    for folder, _, names in os.walk(top):
        for name in names:
            if name == WINDOW_LIBRARY:
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, os.path.dirname(top))
            files[relative] = stripped(strip, path, work) if name.endswith((".so", ".clap")) else read(path)
    return files


def main():
    source, version, arch, bundle, vst3_bundle, clap_file, tool, manpage, strip, out_dir = sys.argv[1:]
    epoch = release_time(source)
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        so_name = "ombrelune-arc2.so"
        binaries = {"tool": stripped(strip, tool, work), "so": stripped(strip, os.path.join(bundle, so_name), work)}
        bundle_files = {name: read(os.path.join(bundle, name)) for name in sorted(os.listdir(bundle))}
        bundle_files[so_name] = binaries["so"]
        # The VST3 bundle as it is laid out (Ombrelune-Arc2.vst3/Contents/...), and the CLAP file.
        formats = {"vst3/" + n: d for n, d in tree_files(vst3_bundle, strip, work).items()}
        formats["clap/" + os.path.basename(clap_file)] = stripped(strip, clap_file, work)
        man = read(manpage)
        readme, license_text = read(os.path.join(source, "README.md")), read(os.path.join(source, "LICENSE"))

        # The archive: one folder, the bundle to copy into ~/.lv2 and the tool beside it, the
        # VST3 bundle and the CLAP file in folders of their own, for ~/.vst3 and ~/.clap.
        top = "%s-%s-linux-%s" % (PACKAGE, version, arch)
        files = {"%s/%s.lv2/%s" % (top, PACKAGE, n): (d, 0o755 if n == so_name else 0o644)
                 for n, d in bundle_files.items()}
        files.update({"%s/%s" % (top, n): (d, 0o755 if n.endswith((".so", ".clap")) else 0o644)
                      for n, d in formats.items()})
        files.update({top + "/bin/ombrelune-render": (binaries["tool"], 0o755),
                      top + "/man/man1/ombrelune-render.1": (man, 0o644),
                      top + "/README.md": (readme, 0o644), top + "/LICENSE": (license_text, 0o644)})
        with open(os.path.join(out_dir, top + ".tar.gz"), "wb") as f:
            f.write(tar_bytes(files, epoch, True))

        # The Debian package, laid out as Debian's own LV2 packages are; the other formats in
        # the folders their hosts search, /usr/lib/vst3 and /usr/lib/clap.
        data = {"./usr/lib/lv2/%s.lv2/%s" % (PACKAGE, n): (d, 0o644) for n, d in bundle_files.items()}
        data.update({"./usr/lib/" + n: (d, 0o644) for n, d in formats.items()})
        doc = "./usr/share/doc/" + PACKAGE
        data.update({"./usr/bin/ombrelune-render": (binaries["tool"], 0o755),
                     "./usr/share/man/man1/ombrelune-render.1.gz": (gzip_bytes(man, epoch), 0o644),
                     doc + "/copyright": (debian_copyright(license_text), 0o644),
                     # The guide the man page points to, compressed as Debian's tools compress
                     # every document past 4 kB.
                     doc + "/README.md.gz": (gzip_bytes(readme, epoch), 0o644),
                     doc + "/changelog.Debian.gz": (gzip_bytes(changelog(version, epoch), epoch), 0o644)})
        shared = [os.path.join(work, "tool"), os.path.join(work, so_name)]
        for key, path in (("tool", "tool"), ("so", so_name)):
            with open(os.path.join(work, path), "wb") as f:
                f.write(binaries[key])
        for number, (name, d) in enumerate(sorted(formats.items())):
            if name.endswith((".so", ".clap")):
                shared.append(os.path.join(work, "format-%d-%s" % (number, os.path.basename(name))))
                with open(shared[-1], "wb") as f:
                    f.write(d)
        control = ("Package: %s\nVersion: %s-1\nArchitecture: %s\nMaintainer: %s\nInstalled-Size: %d\n"
                   "Depends: %s\nSection: sound\nPriority: optional\nHomepage: https://ombrelune.example.org/\n"
                   "Description: %s\n%s\n" % (
                       PACKAGE, version, DEB_ARCH[arch], MAINTAINER,
                       sum((len(d) + 1023) // 1024 for d, _ in data.values()),
                       depends(arch, shared, work), SUMMARY, DESCRIPTION)).encode("utf-8")
        md5sums = "".join("%s  %s\n" % (hashlib.md5(d).hexdigest(), n[2:])
                          for n, (d, _) in sorted(data.items())).encode("utf-8")
        control_tar = tar_bytes({"./control": (control, 0o644), "./md5sums": (md5sums, 0o644)}, epoch, True)
        data_tar = tar_bytes(data, epoch, True)
        deb = ar_bytes([("debian-binary", b"2.0\n"), ("control.tar.gz", control_tar), ("data.tar.gz", data_tar)],
                       epoch)
        with open(os.path.join(out_dir, "%s_%s-1_%s.deb" % (PACKAGE, version, DEB_ARCH[arch])), "wb") as f:
            f.write(deb)


if __name__ == "__main__":
    main()
