"""The bundle as LV2 hosts see it: lv2_validate finds no error, lv2info lists the ports as
the README describes them, the descriptions carry the release's name, license and version,
and the shared object is x86-64 and exports lv2_descriptor alone.

    python3 bundle_test.py BUNDLE_FOLDER VERSION
"""
import os
import re
import subprocess
import sys
import unittest

URI = "https://ombrelune.example.org/plugins/arc2"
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


def run(*command, env=None):
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    return done.returncode, done.stdout + done.stderr


def lv2info():
    env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(BUNDLE)))
    code, text = run("lv2info", URI, env=env)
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

    def test_lv2info_shows_the_ports(self):
        ports = ports_of(lv2info())
        self.assertEqual(sorted(ports), [p[0] for p in PORTS])
        for index, symbol, types, minimum, maximum, default in PORTS:
            with self.subTest(port=symbol):
                port = ports[index]
                self.assertEqual(port["symbol"], symbol)
                self.assertEqual(port["types"], types)
                for key, want in (("min", minimum), ("max", maximum), ("default", default)):
                    if want is None:
                        self.assertIsNone(port[key], key)
                    else:
                        self.assertAlmostEqual(port[key], want, places=5, msg=key)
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
        code, triples = run("sordi", os.path.join(BUNDLE, "ombrelune-arc2.ttl"))
        self.assertEqual(code, 0, triples)
        subject = "<" + URI + ">"

        def objects(predicate):
            return re.findall(re.escape(subject) + r" <" + re.escape(predicate) + r"> (.*) \.\n", triples)

        self.assertEqual(objects("http://usefulinc.com/ns/doap#license"), ["<http://opensource.org/licenses/MIT>"])
        self.assertEqual(objects("http://usefulinc.com/ns/doap#name"), ['"Ombrelune-Arc2 CV"'])
        major, minor, micro = VERSION.split(".")
        self.assertEqual(major, "1", "a major version other than 1 needs a new plugin URI")
        number = '"{}"^^<http://www.w3.org/2001/XMLSchema#integer>'
        self.assertEqual(objects(LV2 + "minorVersion"), [number.format(minor)])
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
