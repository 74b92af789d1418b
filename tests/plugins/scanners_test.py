"""The plugins as Debian's hosts index them: Ardour's ardour-vst3-scanner loads the VST3 bundle
and finds the plugin (it exits 0 even when a plugin fails to load, so its "Found Plugin" line
and its cache entry are what count), and Qtractor's qtractor_plugin_scan lists the CLAP plugin
with its name, its audio ports (one in, two out), no MIDI and its eight parameters.

    python3 scanners_test.py --vst3 BUNDLE --clap FILE --version V --work DIR
"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lv2"))
from against_library import required_options  # noqa: E402

ARGS = None
ARDOUR_SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
QTRACTOR_SCANNER = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan"


class Scanners(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        os.makedirs(ARGS.work)

    def test_ardour_vst3_scanner_finds_the_plugin(self):
        home = os.path.join(ARGS.work, "home")
        env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   LD_LIBRARY_PATH="/usr/lib/ardour7")
        done = subprocess.run([ARDOUR_SCANNER, "-f", "-v", ARGS.vst3], env=env, capture_output=True,
                              text=True, timeout=120)
        out = done.stdout + done.stderr
        self.assertEqual(done.returncode, 0, out)
        self.assertIn("Found Plugin: Ombrelune-Arc2", out)
        self.assertNotIn("[ERROR]", out)
        for attribute in ('uid="4F6D6272656C756E6541726332444157"', 'name="Ombrelune-Arc2"', 'vendor="Ombrelune"',
                          'category="Fx|Distortion"', 'version="%s"' % ARGS.version, 'n_inputs="1"',
                          'n_outputs="2"', 'n_midi_inputs="0"'):
            self.assertIn(attribute, out)

    def test_qtractor_lists_the_clap_plugin_with_its_ports(self):
        done = subprocess.run([QTRACTOR_SCANNER], input="CLAP:%s\n" % ARGS.clap, capture_output=True, text=True,
                              timeout=120)
        listed = [line.split("|") for line in done.stdout.splitlines() if line.startswith("CLAP|")]
        self.assertEqual(len(listed), 1, done.stdout + done.stderr)
        kind, name, audio, midi, controls = listed[0][:5]
        self.assertEqual((name, audio, midi, controls), ("Ombrelune-Arc2", "1:2", "0:0", "8:0"))
        self.assertEqual(listed[0][6], ARGS.clap)


if __name__ == "__main__":
    ARGS = required_options("--vst3", "--clap", "--version", "--work")
    unittest.main(argv=[sys.argv[0]], verbosity=2)
