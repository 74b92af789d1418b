"""The window's bundle as LV2 hosts see it: with the plugin's bundle beside it, lv2_validate
finds no error or warning in the two bundles' descriptions, lilv lists the window among the
DAW form's UIs as an X11 UI with its binary in its own bundle, and the binary exports the UI
descriptor alone and needs nothing of a toolkit (X11, cairo and the C and C++ libraries).

    python3 ui_bundle_test.py PLUGIN_BUNDLE UI_BUNDLE
"""
import os
import re
import subprocess
import sys
import unittest

DAW_URI = "https://ombrelune.example.org/plugins/arc2-daw"
PLUGIN_BUNDLE = UI_BUNDLE = ""


def run(*command, env=None):
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    return done.returncode, done.stdout + done.stderr


class WindowBundle(unittest.TestCase):
    def test_validates_beside_the_plugins_bundle(self):
        files = [os.path.join(b, f) for b in (PLUGIN_BUNDLE, UI_BUNDLE) for f in sorted(os.listdir(b))
                 if f.endswith(".ttl")]
        self.assertEqual(sorted(f for f in os.listdir(UI_BUNDLE)),
                         ["manifest.ttl", "ombrelune-arc2-ui.so", "ombrelune-arc2-ui.ttl"])
        code, text = run("lv2_validate", *files)
        self.assertEqual(code, 0, text)
        self.assertIn("Found 0 errors", text)
        self.assertNotIn("warning", text.lower(), text)

    def test_lilv_lists_the_window_for_the_daw_form(self):
        env = dict(os.environ, LV2_PATH=os.pathsep.join(os.path.dirname(os.path.abspath(b))
                                                        for b in (PLUGIN_BUNDLE, UI_BUNDLE)))
        code, text = run("lv2info", DAW_URI, env=env)
        self.assertEqual(code, 0, text)
        uis = re.search(r"\tUIs:\n((?:\t\t.*\n)+)", text)
        self.assertIsNotNone(uis, text)
        self.assertIn(DAW_URI + "#window", uis.group(1))
        self.assertIn("Class:  http://lv2plug.in/ns/extensions/ui#X11UI", uis.group(1))
        binary = re.search(r"Binary: file://(\S+)", uis.group(1)).group(1)
        self.assertEqual(os.path.realpath(binary), os.path.realpath(os.path.join(UI_BUNDLE, "ombrelune-arc2-ui.so")))

    def test_exports_the_descriptor_alone_and_needs_no_toolkit(self):
        binary = os.path.join(UI_BUNDLE, "ombrelune-arc2-ui.so")
        code, symbols = run("nm", "-D", "--defined-only", binary)
        self.assertEqual(code, 0, symbols)
        self.assertEqual(re.findall(r" T (\S+)", symbols), ["lv2ui_descriptor"])
        code, dynamic = run("readelf", "-d", binary)
        self.assertEqual(code, 0, dynamic)
        needed = sorted(re.findall(r"\(NEEDED\).*\[(\S+)\]", dynamic))
        self.assertTrue(set(needed) <= {"libX11.so.6", "libcairo.so.2", "libc.so.6", "libm.so.6",
                                        "libstdc++.so.6", "libgcc_s.so.1"}, needed)
        self.assertIn("libX11.so.6", needed)
        self.assertIn("libcairo.so.2", needed)


if __name__ == "__main__":
    PLUGIN_BUNDLE, UI_BUNDLE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
