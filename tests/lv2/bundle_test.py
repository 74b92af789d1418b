"""The bundle as LV2 hosts see it: lv2_validate and sord_validate find no error, lv2ls lists
both plugins, lv2info lists each one's ports as the README describes them and the DAW
form's presets, the descriptions carry the release's name, license and version, and the
shared object is x86-64 and exports lv2_descriptor alone.

    python3 bundle_test.py BUNDLE_FOLDER VERSION
"""
import os
import re
import subprocess
import sys
import unittest

URI = "https://ombrelune.example.org/plugins/arc2"
DAW_URI = "https://ombrelune.example.org/plugins/arc2-daw"
LV2 = "http://lv2plug.in/ns/lv2core#"
PRESET_FILES = ["preset-gentle-warmth.ttl", "preset-hard-drive.ttl", "preset-thin-and-bright.ttl",
                "preset-warmth-for-quiet-tracks.ttl"]
BUNDLE = ""
VERSION = ""

# index, symbol, types, minimum, maximum, default; None where lv2info shows none.
PORTS = [
    (0, "input", {"AudioPort", "InputPort"}, None, None, None),
    (1, "out_left", {"AudioPort", "OutputPort"}, None, None, None),
    (2, "out_right", {"AudioPort", "OutputPort"}, None, None, None),
    (3, "amount", {"ControlPort", "InputPort"}, -0.99, 0.99, 0.0),
    (4, "level", {"ControlPort", "InputPort"}, -10.0, 10.0, 1.0),
    (5, "mode", {"ControlPort", "InputPort"}, 0.0, 1.0, 0.0),
    (6, "amount_cv", {"CVPort", "InputPort"}, None, None, None),
    (7, "level_cv", {"CVPort", "InputPort"}, None, None, None),
]
DAW_PORTS = [
    (0, "input", {"AudioPort", "InputPort"}, None, None, None),
    (1, "out_left", {"AudioPort", "OutputPort"}, None, None, None),
    (2, "out_right", {"AudioPort", "OutputPort"}, None, None, None),
    (3, "amount", {"ControlPort", "InputPort"}, -0.99, 0.99, 0.0),
    (4, "gain", {"ControlPort", "InputPort"}, -40.0, 20.0, 0.0),
    (5, "invert", {"ControlPort", "InputPort"}, 0.0, 1.0, 0.0),
    (6, "mode", {"ControlPort", "InputPort"}, 0.0, 1.0, 0.0),
    (7, "enabled", {"ControlPort", "InputPort"}, 0.0, 1.0, 1.0),
    (8, "oversampling", {"ControlPort", "InputPort"}, 1.0, 8.0, 1.0),
    (9, "latency", {"ControlPort", "OutputPort"}, 0.0, 8.0, None),
    (10, "mix", {"ControlPort", "InputPort"}, 0.0, 100.0, 100.0),
    (11, "auto_gain", {"ControlPort", "InputPort"}, 0.0, 1.0, 0.0),
    (12, "peak_input", {"ControlPort", "OutputPort"}, -90.0, 30.0, None),
    (13, "peak_left", {"ControlPort", "OutputPort"}, -90.0, 30.0, None),
    (14, "peak_right", {"ControlPort", "OutputPort"}, -90.0, 30.0, None),
]
# The labels a musician picks from, as the README lists them.
PRESET_LABELS = {"Gentle warmth", "Hard drive", "Thin and bright", "Warmth for quiet tracks"}


def run(*command, env=None):
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    return done.returncode, done.stdout + done.stderr


def lv2_env():
    return dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(BUNDLE)))


def lv2info(uri=URI):
    code, text = run("lv2info", uri, env=lv2_env())
    assert code == 0, text
    return text


def ports_of(text):
    """lv2info's port sections: index -> {"types", "symbol", "min", "max", "default", "points", "props"}."""
    ports = {}
    lv2 = re.escape(LV2)
    for match in re.finditer(r"\n\tPort (\d+):\n(.*?)(?=\n\tPort \d+:|\Z)", text, re.S):
        body = match.group(2)
        properties = body.split("Properties:")[1] if "Properties:" in body else ""
        port = {
            "types": set(re.findall(lv2 + r"(\w+Port)\b", body)),
            "symbol": re.search(r"Symbol:\s+(\S+)", body).group(1),
            "props": set(re.findall(lv2 + r"(\w+)", properties)),
            "designation": re.findall(r"Designation:\s+" + lv2 + r"(\w+)", body),
            "points": {label: float(value) for value, label in re.findall(r'(-?[\d.]+) = "([^"]*)"', body)},
        }
        for key, label in (("min", "Minimum"), ("max", "Maximum"), ("default", "Default")):
            found = re.search(label + r":\s+(-?[\d.]+)", body)
            port[key] = float(found.group(1)) if found else None
        ports[int(match.group(1))] = port
    return ports


class Bundle(unittest.TestCase):
    def test_validates_against_the_installed_lv2_vocabularies(self):
        files = sorted(os.path.join(BUNDLE, f) for f in os.listdir(BUNDLE) if f.endswith(".ttl"))
        self.assertEqual([os.path.basename(f) for f in files],
                         ["manifest.ttl", "ombrelune-arc2-daw.ttl", "ombrelune-arc2.ttl"] + PRESET_FILES)
        code, text = run("lv2_validate", *files)
        self.assertEqual(code, 0, text)
        self.assertIn("Found 0 errors", text)
        self.assertNotIn("warning", text.lower(), text)

    def test_sord_validate_finds_no_error(self):
        vocabularies = []
        # Only the vocabularies the bundle uses, and the schemas they rest on.
        for folder in ("schemas.lv2", "core.lv2", "units.lv2", "presets.lv2"):
            path = os.path.join("/usr/lib/lv2", folder)
            vocabularies += [os.path.join(path, f) for f in sorted(os.listdir(path)) if f.endswith(".ttl")]
        ours = sorted(os.path.join(BUNDLE, f) for f in os.listdir(BUNDLE) if f.endswith(".ttl"))
        code, text = run("sord_validate", *(vocabularies + ours))
        self.assertEqual(code, 0, text)
        self.assertIn("Found 0 errors", text)

    def test_lv2ls_lists_both_forms(self):
        code, text = run("lv2ls", env=lv2_env())
        self.assertEqual(code, 0, text)
        self.assertEqual(sorted(text.split()), [URI, DAW_URI])

    def check_ports(self, ports, table):
        self.assertEqual(sorted(ports), [p[0] for p in table])
        for index, symbol, types, minimum, maximum, default in table:
            with self.subTest(port=symbol):
                port = ports[index]
                self.assertEqual(port["symbol"], symbol)
                self.assertEqual(port["types"], types)
                for key, want in (("min", minimum), ("max", maximum), ("default", default)):
                    if want is None:
                        self.assertIsNone(port[key], key)
                    else:
                        self.assertAlmostEqual(port[key], want, places=5, msg=key)

    def test_daw_form_shows_a_daws_controls(self):
        text = lv2info(DAW_URI)
        self.assertRegex(text, r"Name:\s+Ombrelune-Arc2\n")
        ports = ports_of(text)
        self.check_ports(ports, DAW_PORTS)
        self.assertEqual(ports[6]["points"], {"0dB": 0.0, "-6dB": 1.0})
        self.assertEqual(ports[6]["props"], {"integer", "enumeration"})
        for index in (5, 7, 11):
            self.assertEqual(ports[index]["props"], {"toggled"})
        self.assertEqual(ports[8]["points"], {"1x": 1.0, "2x": 2.0, "4x": 4.0, "8x": 8.0})
        self.assertEqual(ports[8]["props"], {"integer", "enumeration"})
        self.assertEqual(ports[9]["props"], {"reportsLatency", "integer"})
        # The meters, for the plugin's window: a host may leave them unconnected.
        for index in (12, 13, 14):
            self.assertEqual(ports[index]["props"], {"connectionOptional"})
        # The host's bypass switch and the latency it compensates, and no other port designated.
        self.assertEqual({i: p["designation"] for i, p in ports.items() if p["designation"]},
                         {7: ["enabled"], 9: ["latency"]})
        self.assertNotIn("Required Features", text)
        self.assertNotIn("CVPort", text)
        # Gain and the three peaks in dB, Mix in %: lv2info does not show units, the triples do.
        code, triples = run("sordi", os.path.join(BUNDLE, "ombrelune-arc2-daw.ttl"))
        self.assertEqual(code, 0, triples)
        units = re.findall(r"<http://lv2plug.in/ns/extensions/units#unit> (\S+) \.", triples)
        self.assertEqual(sorted(units), ["<http://lv2plug.in/ns/extensions/units#db>"] * 4 +
                         ["<http://lv2plug.in/ns/extensions/units#pc>"])

    def test_daw_form_lists_its_presets(self):
        text = lv2info(DAW_URI)
        listed = re.search(r"\tPresets: \n((?:\t +\S.*\n)+)", text)
        self.assertIsNotNone(listed, text)
        self.assertEqual({line.strip() for line in listed.group(1).splitlines()}, PRESET_LABELS)
        # The CV form has none.
        self.assertNotRegex(lv2info(URI), r"Presets: \n\t +\S")

    def test_lv2info_shows_the_ports(self):
        ports = ports_of(lv2info())
        self.check_ports(ports, PORTS)
        self.assertEqual(ports[5]["points"], {"0dB": 0.0, "-6dB": 1.0})
        self.assertEqual(ports[5]["props"], {"integer", "enumeration"})
        # Hosts without CV ports may leave them unconnected; the plugin reads silence then.
        for index in (6, 7):
            self.assertEqual(ports[index]["props"], {"connectionOptional"})

    def test_name_author_and_realtime_promise(self):
        text = lv2info()
        self.assertRegex(text, r"Name:\s+Ombrelune-Arc2 CV\n")
        self.assertRegex(text, r"Author:\s+Ombrelune team\n")
        self.assertRegex(text, r"Author Email:\s+mailto:modules@ombrelune.example.org\n")
        self.assertRegex(text, r"Optional Features:\s+" + re.escape(LV2) + r"hardRTCapable\n")
        # In place works, so nothing may say otherwise; no feature is required of the host.
        self.assertNotIn("inPlaceBroken", text)
        self.assertNotIn("Required Features", text)

    def test_license_and_version_in_the_description(self):
        for uri, name, ttl in ((URI, "Ombrelune-Arc2 CV", "ombrelune-arc2.ttl"),
                               (DAW_URI, "Ombrelune-Arc2", "ombrelune-arc2-daw.ttl")):
            with self.subTest(plugin=uri):
                code, triples = run("sordi", os.path.join(BUNDLE, ttl))
                self.assertEqual(code, 0, triples)
                subject = "<" + uri + ">"

                def objects(predicate):
                    return re.findall(re.escape(subject) + r" <" + re.escape(predicate) + r"> (.*) \.\n", triples)

                self.assertEqual(objects("http://usefulinc.com/ns/doap#license"),
                                 ["<http://opensource.org/licenses/MIT>"])
                self.assertEqual(objects("http://usefulinc.com/ns/doap#name"), ['"%s"' % name])
                major, minor, micro = VERSION.split(".")
                self.assertEqual(major, "1", "a major version other than 1 needs a new plugin URI")
                number = '"{}"^^<http://www.w3.org/2001/XMLSchema#integer>'
                # The DAW form's description has its own minor version, raised (to an even
                # number, a release) when ports were added after the last.
                with open(os.path.join(os.path.dirname(__file__), "..", "..", "lv2", "CMakeLists.txt")) as f:
                    daw_minor = re.search(r"OMBRELUNE_DAW_MINOR_VERSION (\d+)", f.read()).group(1)
                if uri == DAW_URI:
                    self.assertGreater(int(daw_minor), int(minor))
                    self.assertEqual(int(daw_minor) % 2, 0, "an odd minor version marks a development release")
                self.assertEqual(objects(LV2 + "minorVersion"), [number.format(daw_minor if uri == DAW_URI else minor)])
                self.assertEqual(objects(LV2 + "microVersion"), [number.format(micro)])

    def test_shared_object_is_x86_64_and_exports_only_the_descriptor(self):
        binary = os.path.join(BUNDLE, "ombrelune-arc2.so")
        code, header = run("readelf", "-h", binary)
        self.assertEqual(code, 0, header)
        self.assertRegex(header, r"Class:\s+ELF64")
        self.assertRegex(header, r"Machine:\s+Advanced Micro Devices X86-64")
        code, symbols = run("nm", "-D", "--defined-only", binary)
        self.assertEqual(code, 0, symbols)
        self.assertEqual([line.split()[-1] for line in symbols.splitlines()], ["lv2_descriptor"])
        code, dynamic = run("readelf", "-d", binary)
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic))
        self.assertLessEqual(needed, {"libc.so.6", "libm.so.6"}, "only the C library: no C++ runtime to mismatch")


if __name__ == "__main__":
    BUNDLE, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
