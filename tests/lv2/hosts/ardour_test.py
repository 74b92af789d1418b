"""The DAW form in Ardour 7, headless (ardour7-lua on Ardour's "None (Dummy)" backend), as a
user works with it: takes recorded on mono tracks from the backend's generators, the plugin
inserted and set (by hand, and by one of its factory presets), Amount automated on one track,
the session saved; then the session loaded again in a new process and each track exported
alone through the master bus as 32-bit float WAV, without normalisation or dither.

What is compared: the faders are at unity and the master bus has its default panner; the
tracks' panners are bypassed but for one, which keeps Ardour's default stereo panner (both
pass the two channels unchanged, which that track proves), so the master's two outputs are
the plugin's two outputs. The take's region holds the
captured file whole, with its fades off, one second into the session; the export runs from
0, so its first second and everything after the region must be silence (zeros of either
sign), and the samples in between must be, bit for bit, ombrelune-render's through the module
library for the captured file (limited to the mode's domain, as the DAW form limits it).
The automated track's take is DC: its output must equal the library at the first Amount up
to the change, at the second from the end of the ramp on, and between them never move by
more than the ramp allows in one sample.

Ardour 7.3's luasession sometimes crashes (a double free, a segfault) in an export or while
it shuts down after one, as often with no plugin in the session as with this one (measured:
6 of 20 runs without a plugin, 4 of 20 with it). A phase that dies of a signal before its
last line is run again from the session as it was saved, up to six runs in all, each run
exporting only the tracks not yet exported; one that dies after its last line, in the
shutdown, has done its work, which the test then checks.

    python3 ardour_test.py --bundle DIR --render EXE --wine-run tools/wine-run --work DIR
"""
import glob
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

from hostlib import CV_URI, DAW_URI, Reference, Setting, check_ramped_move, f32, limited, preset_values, \
    read_wav, required_options, same_bits, setting_of, write_wav

ARGS = None
RATE = 48000
OFFSET = RATE          # the takes start one second into the session
TAKE = RATE // 2       # about half a second of each take
SESSION = "hosts"
PRESET_UUID = "0b5e7d3a-4f65-4c1e-8d2a-7a9f3c6e1b24"
FORMAT_UUID = "6f1c1d52-8e0a-4c39-9a3e-2b7c5a0d9e11"
ATTEMPTS = 6

# Tracks recorded from the sweep generator: the settings typed in, or a factory preset.
TYPED = [
    ("typed_0db", Setting("0dB", 0.45, -4.5)),
    ("typed_6db", Setting("-6dB", -0.7, 7.5, invert=True)),
    ("typed_mix", Setting("0dB", 0.8, -3.0, mix=50.0)),
]
PRESET_TRACK, PRESET_LABEL = "preset", "Hard drive"
# Bypassed with Ardour's own switch, at a setting that would change every sample.
BYPASSED, BYPASSED_SETTING = "bypassed", Setting("0dB", 0.9, 6.0, invert=True)
# The automated track: DC in, Amount from one value to another at CHANGE.
AUTOMATED, AMOUNT_FROM, AMOUNT_TO, GAIN = "automated", 0.1, 0.8, -2.0
CHANGE = OFFSET + TAKE // 3
# Ardour keeps plugin automation in musical time, 1920 ticks a beat (12.5 samples at 120 bpm
# and 48 kHz): two points one sample apart would fall on one tick, so the jump takes 25.
JUMP = 25

EXPORT_FORMAT = """<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Float for tests" id="%s" with-cue="false" with-toc="false"
    with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
""" % FORMAT_UUID

EXPORT_PRESET = """<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="%s" name="Float for tests">
  <ExportFormat id="%s"/>
  <ExportFilename>
    <Folder relative="0" path="."/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
""" % (PRESET_UUID, FORMAT_UUID)

LABELS = {"amount": "Amount", "gain": "Gain", "invert": "Invert", "mode": "Mode", "mix": "Mix"}


def lua(value):
    """A Python value as Lua source."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, str):
        return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')
    if isinstance(value, dict):
        return "{" + ", ".join("[%s] = %s" % (lua(k), lua(v)) for k, v in value.items()) + "}"
    return "{" + ", ".join(lua(v) for v in value) + "}"


class Ardour:
    """Runs one phase of ardour_session.lua in its own ardour7-lua process."""

    def __init__(self, work):
        self.work = work
        home = os.path.join(work, "home")
        config = os.path.join(home, ".config")
        os.makedirs(os.path.join(config, "ardour7", "export"), exist_ok=True)
        with open(os.path.join(config, "ardour7", "export", "tests-float.format"), "w") as f:
            f.write(EXPORT_FORMAT)
        with open(os.path.join(config, "ardour7", "export", "tests-float.preset"), "w") as f:
            f.write(EXPORT_PRESET)
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        LV2_PATH=os.path.dirname(os.path.abspath(ARGS.bundle)))
        self.env.pop("DISPLAY", None)
        self.script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ardour_session.lua")

    def run_once(self, plan_path, seconds):
        """(exit status or None when it hung, output). A Lua error ends the process at once."""
        # It ends by itself a little after the deadline, even if this test is killed first.
        process = subprocess.Popen(["timeout", "-k", "5", str(seconds + 10), "ardour7-lua", self.script, plan_path],
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=self.env,
                                   cwd=self.work, start_new_session=True)
        output, deadline, failed = b"", time.monotonic() + seconds, False
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([process.stdout], [], [], min(left, 1.0))
            if ready:
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    break
                output += chunk
                # After a Lua error luasession keeps its session open and would wait forever.
                if re.search(rb"^Error: ", output, re.M):
                    failed = True
                    break
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
        status = process.wait()
        process.stdout.close()
        text = output.decode("utf-8", "replace")
        if failed:
            raise AssertionError("ardour7-lua reported an error:\n" + text[-4000:])
        if status == 124 or (status == -signal.SIGKILL and b"\nDONE" not in output):
            return None, text  # hung
        # timeout(1) reports a signal's death as 128 + the signal
        return (128 - status if status > 128 else status), text

    def run(self, name, plan, session_dir, pristine=None):
        """Runs a phase; a crash or hang runs it again, from pristine (a copy of the session),
        or from no session at all when there is none.
        Exports already written stay done: a new run does only those still to do. Returns
        the output of every run, each line once."""
        tries, outputs, plan = [], [], dict(plan)
        for attempt in range(ATTEMPTS):
            plan_path = os.path.join(self.work, "%s.%d.plan.lua" % (name, attempt))
            with open(plan_path, "w") as f:
                f.write("return " + lua(plan) + "\n")
            shutil.rmtree(session_dir, ignore_errors=True)
            if pristine is not None:
                shutil.copytree(pristine, session_dir, symlinks=True)
            for export in plan.get("exports", []):  # no half-written file of a crashed run stays
                shutil.rmtree(export["folder"], ignore_errors=True)
                os.makedirs(export["folder"])
            status, output = self.run_once(plan_path, 120)
            with open(os.path.join(self.work, "%s.%d.log" % (name, attempt)), "w") as f:
                f.write(output)
            outputs.append(output)
            if re.search(r"^DONE$", output, re.M) and (status == 0 or status < 0):
                return "\n".join(dict.fromkeys(line for text in outputs for line in text.splitlines()))
            last_lines = "\n".join(output.splitlines()[-6:])
            tries.append("attempt %d: status %s, last lines:\n%s" % (attempt + 1, status, last_lines))
            if status is not None and status > 0:
                break  # a failure of its own, not a crash
            if "exports" in plan:
                done = {track for track, _ in lines(output, "EXPORTED")}
                plan["exports"] = [e for e in plan["exports"] if e["track"] not in done]
        raise AssertionError("ardour7-lua phase %s did not complete:\n%s" % (name, "\n".join(tries)))


def lines(output, tag):
    return [line.split("\t")[1:] for line in output.splitlines() if line.startswith(tag + "\t")]


class InArdour(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.path.isdir(ARGS.work):
            shutil.rmtree(ARGS.work)
        os.makedirs(ARGS.work)
        cls.reference = Reference(ARGS.render, ARGS.wine_run, ARGS.work)
        cls.ardour = Ardour(ARGS.work)
        cls.session_dir = os.path.join(ARGS.work, "session")
        cls.preset = preset_values(ARGS.bundle, PRESET_LABEL)
        common = {"uri": DAW_URI, "rate": RATE, "period": 512, "dir": cls.session_dir, "name": SESSION,
                  "offset": OFFSET, "take": TAKE, "preset": PRESET_UUID}
        # The first typed track keeps Ardour's default panner.
        plugins = [{"track": track, "values": {LABELS[k]: v for k, v in s.controls().items()}, "panned": n == 0}
                   for n, (track, s) in enumerate(TYPED)]
        plugins.append({"track": PRESET_TRACK, "preset": PRESET_LABEL})
        plugins.append({"track": BYPASSED, "bypass": True,
                        "values": {LABELS[k]: v for k, v in BYPASSED_SETTING.controls().items()}})
        plugins.append({"track": AUTOMATED, "values": {"Gain": GAIN},
                        "automation": [{"label": "Amount", "points": [[0, AMOUNT_FROM], [CHANGE, AMOUNT_FROM],
                                                                     [CHANGE + JUMP, AMOUNT_TO],
                                                                     [OFFSET + 4 * TAKE, AMOUNT_TO]]}]})
        tracks = [track for track, _ in TYPED] + [PRESET_TRACK, BYPASSED]
        # The DC take first, in a new session; the sweep takes and the plugins in a second run.
        cls.listing = cls.ardour.run("record-dc", dict(common, phase="record", create=True,
                                                       device="DC -6dBFS (+.5)", record=[AUTOMATED]),
                                     cls.session_dir, pristine=None)
        with_dc = os.path.join(ARGS.work, "with-dc")
        shutil.copytree(cls.session_dir, with_dc, symlinks=True)
        cls.ardour.run("record-sweep", dict(common, phase="record", create=False, device="Sine Sweep Swell",
                                            record=tracks, plugins=plugins), cls.session_dir, pristine=with_dc)
        saved = os.path.join(ARGS.work, "saved")
        shutil.copytree(cls.session_dir, saved, symlinks=True)
        length = OFFSET + 2 * TAKE
        exports = [{"track": t, "folder": os.path.join(ARGS.work, "export-" + t), "length": length}
                   for t in tracks + [AUTOMATED]]
        cls.exported = cls.ardour.run("export", dict(common, phase="export", device="Silence", plugins=plugins,
                                                     exports=exports), cls.session_dir, pristine=saved)
        cls.length = length

    def track(self, name):
        """(parameters after the reload, the take's samples, the exported channels)."""
        parameters = {label: float(value) for track, label, value in lines(self.exported, "PARAMETER") if track == name}
        take = [t for t in lines(self.exported, "TAKE") if t[0] == name]
        self.assertEqual(len(take), 1, name)
        path, position, start, length = take[0][1], int(take[0][2]), int(take[0][3]), int(take[0][4])
        self.assertEqual((position, start), (OFFSET, 0), name + ": the region moved or was trimmed")
        captured = read_wav(path)[0]
        self.assertEqual(len(captured), length, name + ": the region is not the whole take")
        self.assertGreaterEqual(length, TAKE)
        files = glob.glob(os.path.join(ARGS.work, "export-" + name, "*.wav"))
        self.assertEqual(len(files), 1, files)
        exported = read_wav(files[0])
        self.assertEqual(len(exported), 2)
        self.assertGreaterEqual(len(exported[0]), OFFSET + length, name + ": the export is short")
        return parameters, captured, exported

    def assertSilent(self, channels, begin, end, what):
        for number, channel in enumerate(channels):
            loud = [i for i in range(begin, min(end, len(channel))) if channel[i] != 0.0]
            self.assertEqual(loud[:5], [], "%s: channel %d is not silent %s" % (what, number, "there"))

    def test_the_daw_form_is_listed_and_the_cv_form_is_not(self):
        listed = {uri: name for uri, name in lines(self.listing, "LISTED")}
        self.assertEqual(listed.get(DAW_URI), "Ombrelune-Arc2")
        # Ardour takes no CV port: it logs each one ("has no known data type") and skips the plugin.
        self.assertNotIn(CV_URI, listed)
        self.assertRegex(self.listing, re.escape("LV2<%s>: Port 6" % CV_URI))

    def test_settings_survive_the_reload_and_exports_equal_the_library(self):
        cases = [(track, setting) for track, setting in TYPED] + [(PRESET_TRACK, setting_of(self.preset))]
        for track, setting in cases:
            with self.subTest(track=track, setting=setting):
                parameters, captured, exported = self.track(track)
                for symbol, value in setting.controls().items():
                    self.assertEqual(f32(parameters[LABELS[symbol]]), f32(value), symbol + " after the reload")
                source = os.path.join(ARGS.work, track + "-take.wav")
                write_wav(source, [[f32(limited(x, setting.mode)) for x in captured]])
                library = self.reference.run(track, source, setting)
                n = len(captured)
                self.assertSilent(exported, 0, OFFSET, track + " before the region")
                self.assertSilent(exported, OFFSET + n, self.length, track + " after the region")
                self.assertIsNone(same_bits([c[OFFSET:OFFSET + n] for c in exported], library))

    def test_bypassed_in_ardour_both_outputs_are_the_take(self):
        parameters, captured, exported = self.track(BYPASSED)
        self.assertEqual(parameters["Enabled"], 0.0, "Ardour's bypass did not reach the enabled port")
        n = len(captured)
        self.assertIsNone(same_bits([c[OFFSET:OFFSET + n] for c in exported], [captured, captured]))

    def test_automated_amount_moves_within_the_ramp(self):
        parameters, captured, exported = self.track(AUTOMATED)
        self.assertEqual(f32(parameters["Gain"]), f32(GAIN))
        dc = captured[0]
        self.assertTrue(dc != 0.0 and all(x == dc for x in captured), "the take is not DC")
        n = len(captured)
        source = os.path.join(ARGS.work, "dc.wav")
        write_wav(source, [captured])
        before = self.reference.run("before", source, Setting("0dB", AMOUNT_FROM, GAIN))
        after = self.reference.run("after", source, Setting("0dB", AMOUNT_TO, GAIN))
        for number in (0, 1):
            with self.subTest(output=("out_left", "out_right")[number]):
                out = exported[number][OFFSET:OFFSET + n]
                first, _ = check_ramped_move(self, out, before[number], after[number], dc,
                                             AMOUNT_FROM, AMOUNT_TO, GAIN, number)
                # The move starts at the automation points or a little after, within one period.
                self.assertGreaterEqual(OFFSET + first, CHANGE - 1)
                self.assertLessEqual(OFFSET + first, CHANGE + JUMP + 512)


if __name__ == "__main__":
    ARGS = required_options("--bundle", "--render", "--wine-run", "--work")
    unittest.main(argv=[sys.argv[0]], verbosity=2)
