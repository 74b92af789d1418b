"""The VST3 plugin in Ardour 7, headless (ardour7-lua on Ardour's "None (Dummy)" backend), as the
LV2 DAW form's Ardour test drives that one (tests/lv2/hosts/ardour_test.py, whose session
script and runner this test shares): ardour-vst3-scanner indexes the bundle first (Ardour's
session reads only the scanner's cache); takes are recorded on mono tracks, the plugin inserted
by its class id and set by hand at each oversampling factor, by one of its factory presets, and
bypassed with Ardour's own switch; Amount automated on one track; the session saved, loaded in
a new process, each track exported alone as 32-bit float WAV.

What is compared: after the reload every parameter is as it was set; each export equals, bit
for bit, ombrelune-render through the module library at that factor (`--oversample N`) for the
captured take, so Ardour compensated the latency the plugin reported; bypassed, both outputs
are the take; the automated Amount moves over the ramp, never further in a sample than it allows.

    python3 ardour_vst3_test.py --vst3 BUNDLE --lv2 BUNDLE --render EXE --wine-run tools/wine-run --work DIR
"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lv2", "hosts"))
import ardour_test  # noqa: E402
from ardour_test import AMOUNT_FROM, AMOUNT_TO, CHANGE, GAIN, JUMP, OFFSET, TAKE, RATE, Ardour, lines  # noqa: E402
from hostlib import Reference, Setting, f32, preset_values, required_options, same_bits, setting_of  # noqa: E402

ARGS = None
CLASS_ID = "4F6D6272656C756E6541726332444157"
SESSION = "vst3"
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"

# Tracks from the sweep generator: a setting typed in at each factor (entry 0..3: 1x..8x).
TYPED = [
    ("x1", Setting("0dB", 0.45, -4.5), 0),
    ("x2", Setting("-6dB", -0.7, 7.5, invert=True), 1),
    ("x4", Setting("0dB", 0.5, -6.0), 2),
    ("x8", Setting("-6dB", 0.3, 3.5), 3),
]
PRESET_TRACK, PRESET_LABEL = "preset", "Hard drive"
BYPASSED, BYPASSED_SETTING = ardour_test.BYPASSED, Setting("0dB", 0.9, 6.0, invert=True)
# The automated track is the LV2 test's: DC in, Amount from AMOUNT_FROM to AMOUNT_TO at CHANGE.
AUTOMATED = ardour_test.AUTOMATED
LABELS = {"amount": "Amount", "gain": "Gain", "invert": "Invert", "mode": "Mode"}
# What oversampling leaves around the take: a few samples before it (the latency compensated)
# and the filters' recursive tail after it, below 1e-6 after this many.
RING = 512


def values_of(setting, entry=0):
    values = {LABELS[k]: v for k, v in setting.controls().items()}
    values["Oversampling"] = entry
    return values


class VstArdour(Ardour):
    """The shared runner, with the bundle on VST3_PATH and the scanner's cache in its home."""

    def __init__(self, work):
        super().__init__(work)
        folder = os.path.join(work, "vst3")
        os.makedirs(folder, exist_ok=True)
        link = os.path.join(folder, os.path.basename(ARGS.vst3))
        if not os.path.islink(link):
            os.symlink(os.path.abspath(ARGS.vst3), link)
        self.env["VST3_PATH"] = folder
        env = dict(self.env, LD_LIBRARY_PATH="/usr/lib/ardour7")
        done = subprocess.run([SCANNER, "-f", "-v", link], env=env, capture_output=True, text=True, timeout=120)
        self.scan = done.stdout + done.stderr


class VstInArdour(ardour_test.ExportedTracks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.path.isdir(ARGS.work):
            shutil.rmtree(ARGS.work)
        os.makedirs(ARGS.work)
        ardour_test.ARGS = ARGS
        cls.reference = Reference(ARGS.render, ARGS.wine_run, ARGS.work)
        cls.ardour = VstArdour(ARGS.work)
        cls.session_dir = os.path.join(ARGS.work, "session")
        cls.preset = preset_values(ARGS.bundle, PRESET_LABEL)
        common = {"uri": CLASS_ID, "kind": "VST3", "rate": RATE, "period": 512, "dir": cls.session_dir,
                  "name": SESSION, "offset": OFFSET, "take": TAKE, "preset": ardour_test.PRESET_UUID}
        plugins = [{"track": track, "values": values_of(s, entry), "panned": n == 0}
                   for n, (track, s, entry) in enumerate(TYPED)]
        plugins.append({"track": PRESET_TRACK, "preset": PRESET_LABEL})
        plugins.append({"track": BYPASSED, "bypass": True, "values": values_of(BYPASSED_SETTING)})
        plugins.append({"track": AUTOMATED, "values": {"Gain": GAIN},
                        "automation": [{"label": "Amount", "points": [[0, AMOUNT_FROM], [CHANGE, AMOUNT_FROM],
                                                                     [CHANGE + JUMP, AMOUNT_TO],
                                                                     [OFFSET + 4 * TAKE, AMOUNT_TO]]}]})
        tracks = [track for track, _, _ in TYPED] + [PRESET_TRACK, BYPASSED]
        cls.listing = cls.ardour.run("record-dc", dict(common, phase="record", create=True,
                                                       device="DC -6dBFS (+.5)", record=[AUTOMATED]),
                                     cls.session_dir, pristine=None)
        with_dc = os.path.join(ARGS.work, "with-dc")
        shutil.copytree(cls.session_dir, with_dc, symlinks=True)
        cls.ardour.run("record-sweep", dict(common, phase="record", create=False, device="Sine Sweep Swell",
                                            record=tracks, plugins=plugins), cls.session_dir, pristine=with_dc)
        saved = os.path.join(ARGS.work, "saved")
        shutil.copytree(cls.session_dir, saved, symlinks=True)
        cls.length = OFFSET + 2 * TAKE
        exports = [{"track": t, "folder": os.path.join(ARGS.work, "export-" + t), "length": cls.length}
                   for t in tracks + [AUTOMATED]]
        cls.exported = cls.ardour.run("export", dict(common, phase="export", device="Silence", plugins=plugins,
                                                     exports=exports), cls.session_dir, pristine=saved)

    def test_the_scanner_indexes_the_bundle_and_ardour_lists_it(self):
        self.assertRegex(self.ardour.scan, r"Found Plugin: Ombrelune-Arc2")
        self.assertNotRegex(self.ardour.scan, r"\[(ERROR|Error)\]")
        listed = {uid: name for uid, name in lines(self.listing, "LISTED")}
        self.assertEqual(listed.get(CLASS_ID), "Ombrelune-Arc2")

    def test_settings_survive_the_reload_and_exports_equal_the_library_at_every_factor(self):
        cases = [(t, s, e) for t, s, e in TYPED] + [(PRESET_TRACK, setting_of(self.preset), 0)]
        for track, setting, entry in cases:
            with self.subTest(track=track, setting=setting):
                parameters, captured, exported = self.track(track)
                for symbol, value in setting.controls().items():
                    self.assertEqual(f32(parameters[LABELS[symbol]]), f32(value), symbol + " after the reload")
                self.assertEqual(parameters["Oversampling"], entry)
                self.assertEqual(parameters["Bypass"], 0.0)
                library = self.library_for(track, captured, setting, oversample=1 << entry)
                n = len(captured)
                # Compensated, an oversampled output rings a few samples before the region too.
                self.assertSilent(exported, 0, OFFSET - (RING if entry else 0), track + " before the region")
                if entry == 0:
                    self.assertSilent(exported, OFFSET + n, self.length, track + " after the region")
                else:
                    # The filters' recursive tail: below 1e-6 after RING samples, gone well
                    # before the export ends.
                    for channel in exported:
                        self.assertLess(max(abs(x) for x in channel[OFFSET + n + RING:self.length]), 1e-6, track)
                    self.assertSilent(exported, self.length - 4096, self.length, track + " at the end")
                self.assertIsNone(same_bits([c[OFFSET:OFFSET + n] for c in exported], library))

    def test_bypassed_in_ardour_both_outputs_are_the_take(self):
        self.check_bypassed("Bypass", 1.0, "Ardour's bypass did not reach the bypass parameter")

    def test_automated_amount_moves_within_the_ramp(self):
        parameters, captured, exported = self.track(AUTOMATED)
        self.assertEqual(f32(parameters["Gain"]), f32(GAIN))
        self.check_automated_amount(exported, captured)


if __name__ == "__main__":
    ARGS = required_options("--vst3", "--bundle", "--render", "--wine-run", "--work")
    unittest.main(argv=[sys.argv[0]], verbosity=2)
