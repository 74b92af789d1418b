"""`make install` as a packager runs it, into a temporary staging folder: make itself once,
and scripts/install.sh (the command make runs after building, with make's DESTDIR and
PREFIX) for a table of prefixes. The bundle lands under PREFIX/lib/lv2 (the VST3 bundle and
the CLAP file under PREFIX/lib/vst3 and PREFIX/lib/clap), the native render
tool in PREFIX/bin with its man page under share/man, README and LICENSE under
share/doc/ombrelune-arc2, each file as it was built, and no Windows file; LV2 tools find
both plugins and the presets in the installed bundle and run it, and the installed tool
renders; an install over an older one leaves no stale file; uninstall removes everything
it put.

    python3 install_test.py SOURCE_ROOT BUILD_ROOT WORK_DIR
"""
import filecmp
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "analysis"))
from float_wav import write_float_wav  # noqa: E402

ROOT = BUILD = WORK = ""
DAW_URI = "https://ombrelune.example.org/plugins/arc2-daw"
URIS = ["https://ombrelune.example.org/plugins/arc2", DAW_URI]


def run(*command, env=None):
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    return done.returncode, done.stdout + done.stderr


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs)


def write_wav(path, samples):
    write_float_wav(path, struct.pack("<%df" % len(samples), *samples), 1, 48000)


class Install(unittest.TestCase):
    def install(self, destdir, prefix, *extra):
        env = dict(os.environ, DESTDIR=destdir, PREFIX=prefix, BUILD_ROOT=BUILD)
        code, text = run(os.path.join(ROOT, "scripts", "install.sh"), *extra, env=env)
        self.assertEqual(code, 0, text)

    def test_make_passes_destdir_and_prefix(self):
        code, text = run("make", "-n", "-C", ROOT, "install", "DESTDIR=/staging", "PREFIX=/opt/x")
        self.assertEqual(code, 0, text)
        self.assertIn('DESTDIR="/staging" PREFIX="/opt/x" scripts/install.sh', text)

    def test_make_install_end_to_end(self):
        # make builds into build/ beside the Makefile; from another build root it would
        # build every tree again, which is not this test's business.
        if os.path.realpath(BUILD) != os.path.realpath(os.path.join(ROOT, "build")):
            self.skipTest("the build trees are not under the checkout's build/")
        destdir = os.path.join(WORK, "make-stage")
        shutil.rmtree(destdir, ignore_errors=True)
        code, text = run("make", "-C", ROOT, "install", "DESTDIR=" + destdir, "PREFIX=/usr/local")
        self.assertEqual(code, 0, text)
        self.assertTrue(os.path.isfile(destdir + "/usr/local/lib/lv2/ombrelune-arc2.lv2/manifest.ttl"))
        self.assertTrue(os.access(destdir + "/usr/local/bin/ombrelune-render", os.X_OK))
        code, text = run("make", "-C", ROOT, "uninstall", "DESTDIR=" + destdir, "PREFIX=/usr/local")
        self.assertEqual(code, 0, text)
        self.assertEqual(files_under(destdir), [])

    def test_installs_where_hosts_and_packagers_look(self):
        built_bundle = os.path.join(BUILD, "lv2", "dist", "ombrelune-arc2.lv2")
        tool = os.path.join(BUILD, "lv2", "tools", "render", "ombrelune-render")
        manpage = os.path.join(BUILD, "lv2", "man", "ombrelune-render.1")
        for prefix in ("/usr/local", "/usr"):
            with self.subTest(prefix=prefix):
                destdir = os.path.join(WORK, "stage" + prefix.replace("/", "-"))
                shutil.rmtree(destdir, ignore_errors=True)
                self.install(destdir, prefix)
                bundle = destdir + prefix + "/lib/lv2/ombrelune-arc2.lv2"
                # Nothing but these files, each as it was built.
                self.assertEqual(sorted(os.listdir(destdir + prefix)), ["bin", "lib", "share"])
                self.assertEqual(files_under(bundle), files_under(built_bundle))
                for name in files_under(built_bundle):
                    self.assertTrue(filecmp.cmp(os.path.join(bundle, name), os.path.join(built_bundle, name), False))
                # The window's bundle beside it, as built, where the tree built one.
                built_ui = os.path.join(BUILD, "lv2", "dist", "ombrelune-arc2-ui.lv2")
                ui = destdir + prefix + "/lib/lv2/ombrelune-arc2-ui.lv2"
                built = os.path.isfile(os.path.join(built_ui, "ombrelune-arc2-ui.so"))
                want = ["ombrelune-arc2-ui.lv2"] if built else []
                self.assertEqual(sorted(os.listdir(destdir + prefix + "/lib/lv2")), sorted(["ombrelune-arc2.lv2"] + want))
                if want:
                    self.assertEqual(files_under(ui), files_under(built_ui))
                    for name in files_under(built_ui):
                        self.assertTrue(filecmp.cmp(os.path.join(ui, name), os.path.join(built_ui, name), False))
                    self.assertTrue(os.access(os.path.join(ui, "ombrelune-arc2-ui.so"), os.X_OK))
                others = {"bin/ombrelune-render": tool, "share/man/man1/ombrelune-render.1": manpage,
                          "share/doc/ombrelune-arc2/README.md": os.path.join(ROOT, "README.md"),
                          "share/doc/ombrelune-arc2/LICENSE": os.path.join(ROOT, "LICENSE")}
                self.assertEqual([f for f in files_under(destdir + prefix) if not f.startswith("lib/")], sorted(others))
                for name, origin in others.items():
                    self.assertTrue(filecmp.cmp(os.path.join(destdir + prefix, name), origin, False), name)
                self.assertTrue(os.access(os.path.join(bundle, "ombrelune-arc2.so"), os.X_OK))
                # The VST3 bundle and the CLAP file where their hosts look, as built.
                built_vst3 = os.path.join(BUILD, "lv2", "plugins", "vst3", "Ombrelune-Arc2.vst3")
                vst3 = destdir + prefix + "/lib/vst3/Ombrelune-Arc2.vst3"
                self.assertEqual(files_under(vst3), files_under(built_vst3))
                for name in files_under(built_vst3):
                    self.assertTrue(filecmp.cmp(os.path.join(vst3, name), os.path.join(built_vst3, name), False))
                clap = destdir + prefix + "/lib/clap/Ombrelune-Arc2.clap"
                self.assertTrue(filecmp.cmp(clap, os.path.join(BUILD, "lv2", "plugins", "clap", "Ombrelune-Arc2.clap"),
                                            False))
                # Beside it the window's library, where the tree built one.
                built_window = os.path.join(BUILD, "lv2", "plugins", "clap", "Ombrelune-Arc2-window.so")
                window = destdir + prefix + "/lib/clap/Ombrelune-Arc2-window.so"
                self.assertEqual(os.path.exists(window), os.path.exists(built_window))
                if os.path.exists(built_window):
                    self.assertTrue(filecmp.cmp(window, built_window, False))
                self.assertEqual(sorted(os.listdir(destdir + prefix + "/lib")), ["clap", "lv2", "vst3"])
                installed_tool = destdir + prefix + "/bin/ombrelune-render"
                self.assertTrue(os.access(installed_tool, os.X_OK))

                # Hosts on that LV2 path find both plugins, the presets, and run the DAW form.
                env = dict(os.environ, LV2_PATH=destdir + prefix + "/lib/lv2")
                code, text = run("lv2ls", env=env)
                self.assertEqual(sorted(text.split()), URIS, text)
                code, text = run("lv2info", DAW_URI, env=env)
                self.assertEqual(code, 0, text)
                self.assertIn("Gentle warmth", text)
                wav = os.path.join(WORK, "in.wav")
                write_wav(wav, [0.0, 0.5, -1.0, 0.25] * 100)
                out = os.path.join(WORK, "out.wav")
                code, text = run("lv2apply", "-i", wav, "-o", out, "-c", "amount", "0.5", DAW_URI, env=env)
                self.assertEqual(code, 0, text)
                code, text = run(installed_tool, wav, "--amount", "0.5", "-o", out)
                self.assertEqual(code, 0, text)
                self.assertIn("400 + 1024 tail", text)

                # Again over an older install: a file the release no longer has goes.
                stale = os.path.join(bundle, "preset-from-an-older-release.ttl")
                open(stale, "w").close()
                self.install(destdir, prefix)
                self.assertFalse(os.path.exists(stale))

                self.install(destdir, prefix, "--uninstall")
                self.assertEqual(files_under(destdir), [])


if __name__ == "__main__":
    ROOT, BUILD, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
