#!/usr/bin/env python3
"""The aarch64 build against the x86-64 one, bit for bit, under qemu-aarch64.

Both plugin forms run through one table of settings (tests/cross/plugin_table.cpp: the CV
form with CV glides, the DAW form at 1x/2x/4x/8x with glides, crossfades, a change of
factor and hostile inputs), on each processor once as hosts usually leave the floating-point
control register and once under each hostile setting (flush-to-zero, default NaN, every
rounding mode); every output must have the x86-64 build's bits, but a NaN's sign and payload,
which the processors make differently. The render tool runs a table of command lines on
x86-64, on aarch64 and, for the Windows tool, under Wine: the same exit status, messages
(times and memory aside) and output bytes.

    cross_test.py --native-tree DIR --aarch64-tree DIR --windows-render EXE --wine-run SCRIPT --work DIR
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

ARGS = None
QEMU = ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"]

# FPCR: FZ, DN, RMode toward +inf, -inf, zero, and all of them at once. MXCSR: the same ideas.
FPCR_SETTINGS = {"FZ": 1 << 24, "DN": 1 << 25, "RP": 1 << 22, "RM": 2 << 22, "RZ": 3 << 22,
                 "FZ DN RZ": (1 << 24) | (1 << 25) | (3 << 22)}
MXCSR_SETTINGS = {"FTZ DAZ": 0x1F80 | 0x8040, "up": 0x1F80 | 0x4000, "down": 0x1F80 | 0x2000,
                  "zero": 0x1F80 | 0x6000, "unmasked": 0x0000}


def words(path):
    with open(path, "rb") as f:
        raw = f.read()
    return struct.unpack("<%dI" % (len(raw) // 4), raw)


def is_nan(w):
    return (w & 0x7F800000) == 0x7F800000 and (w & 0x007FFFFF) != 0


def first_difference(a, b):
    """The index of the first sample whose bits differ (NaN against NaN alike), or None."""
    if len(a) != len(b):
        return min(len(a), len(b))
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y and not (is_nan(x) and is_nan(y)):
            return i
    return None


class PluginTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.native = os.path.join(ARGS.native_tree, "tests", "cross", "plugin_table")
        cls.arm = os.path.join(ARGS.aarch64_tree, "tests", "cross", "plugin_table")
        cls.native_so = os.path.join(ARGS.native_tree, "dist", "ombrelune-arc2.lv2", "ombrelune-arc2.so")
        cls.arm_so = os.path.join(ARGS.aarch64_tree, "dist", "ombrelune-arc2.lv2", "ombrelune-arc2.so")
        cls.reference, cls.cases = cls.run_table(cls, [cls.native], cls.native_so, "x86_64")

    def run_table(self, runner, plugin, name, control=None):
        out = os.path.join(ARGS.work, "table-%s.raw" % name.replace(" ", "-"))
        extra = ["--fp-control", "%x" % control] if control is not None else []
        p = subprocess.run(runner + [plugin, out] + extra, capture_output=True, text=True)
        if p.returncode != 0:
            raise AssertionError("%s: %s" % (name, p.stderr))
        cases = [(line.split("\t")[0], int(line.split("\t")[1])) for line in p.stdout.splitlines()]
        return words(out), cases

    def check_against_reference(self, name, got, cases):
        self.assertEqual(cases, self.cases, name)
        at = first_difference(got, self.reference)
        if at is None:
            return
        offset = at
        for case, n in cases:  # name the case and the sample
            if offset < 2 * n:
                side = "out_left" if offset < n else "out_right"
                self.fail("%s: %s, %s sample %d: %08x, x86-64 %08x" % (
                    name, case, side, offset % n, got[at], self.reference[at] if at < len(self.reference) else 0))
            offset -= 2 * n

    def test_the_table_holds_what_it_should(self):
        # Not a table of silence: the sweep and noise reach the outputs, and hostile inputs
        # give NaN somewhere (Amount's curve of a NaN is NaN).
        self.assertGreater(len(self.cases), 20)
        self.assertTrue(any(w & 0x7FFFFFFF for w in self.reference))
        self.assertTrue(any(is_nan(w) for w in self.reference))

    def test_aarch64_gives_the_x86_64_bits(self):
        got, cases = self.run_table(QEMU + [self.arm], self.arm_so, "aarch64")
        self.check_against_reference("aarch64", got, cases)

    def test_aarch64_under_hostile_fpcr(self):
        for name, fpcr in FPCR_SETTINGS.items():
            with self.subTest(fpcr=name):
                got, cases = self.run_table(QEMU + [self.arm], self.arm_so, "aarch64 " + name, fpcr)
                self.check_against_reference("aarch64 FPCR " + name, got, cases)

    def test_x86_64_under_hostile_mxcsr(self):
        for name, mxcsr in MXCSR_SETTINGS.items():
            with self.subTest(mxcsr=name):
                got, cases = self.run_table([self.native], self.native_so, "x86_64 " + name, mxcsr)
                self.check_against_reference("x86-64 MXCSR " + name, got, cases)


def tone(path, frames, rate=44100, channels=1, kind="sweep"):
    """A 32-bit float WAV: a sweep, or hostile samples among noise."""
    import math
    samples = []
    state = 99
    for i in range(frames):
        if kind == "sweep":
            t = i / rate
            v = 0.95 * math.sin(2 * math.pi * (40 * t + 8000 * t * t))
        else:
            state = (state * 1664525 + 1013904223) % 2 ** 32
            v = (state / 2 ** 31) - 1.0
            if i % 29 == 3:
                v = float("nan")
            elif i % 29 == 7:
                v = float("inf")
            elif i % 29 == 11:
                v = 1e-42
        samples.extend([v] * channels)
    data = struct.pack("<%df" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


# Command lines: @NAME is a file of the work folder, OUT the output.
RENDER_CASES = [
    ["@sweep.wav", "-o", "OUT", "--amount", "0.5"],
    ["@sweep.wav", "-o", "OUT", "--amount", "-0.8", "--level", "-6dB", "--mode", "-6dB"],
    ["@sweep.wav", "-o", "OUT", "--amount", "@lfo.wav", "--level", "@lfo.wav"],
    ["@hostile.wav", "-o", "OUT", "--amount", "0.9", "--bits", "16"],
    ["@hostile.wav", "-o", "OUT", "--amount", "1", "--bits", "24"],
    ["@sweep.wav", "-o", "OUT", "--amount", "0.3", "--bits", "32", "--block", "7"],
    ["@sweep.wav", "-o", "OUT", "--amount", "0.3", "--float64", "--block", "1"],
    ["@sweep.wav", "-o", "OUT", "--amount", "0.6", "--no-tail", "--block", "4096"],
    ["@stereo.wav", "-o", "OUT", "--amount", "0.2"],
] + [["@sweep.wav", "-o", "OUT", "--amount", "0.7", "--oversample", str(n)] for n in (1, 2, 4, 8, 16)] + [
    ["@hostile.wav", "-o", "OUT", "--amount", "0.5", "--oversample", "4", "--block", "100"],
    # Refusals and their messages.
    ["@sweep.wav", "-o", "OUT", "--oversample", "3"],
    ["@sweep.wav", "-o", "OUT", "--bits", "12"],
    ["@missing.wav", "-o", "OUT"],
    ["@sweep.wav", "-o", "OUT", "--amount", "@short.wav"],
    ["@sweep.wav", "-o", "OUT", "--block", "0"],
    ["--nonsense"],
    ["--help"],
]


# What the Windows tool's --help says beyond the others': the library it loads.
WINDOWS_HELP_ONLY = [" [--library PATH]",
                     "  --library PATH          the module library (default: beside this program,\n"
                     "                          else dist/)\n"]


def normalized(text, work):
    """Messages with what legitimately differs taken out: times, memory, the folder."""
    text = text.replace("\r\n", "\n").replace(work, "WORK")
    text = re.sub(r"\d+\.\d\d s", "T s", text)
    return re.sub(r"peak memory [\d.]+ [KMG]B", "peak memory M", text)


class RenderTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        w = cls.work = os.path.join(ARGS.work, "render")
        shutil.rmtree(w, ignore_errors=True)
        os.makedirs(w)
        tone(os.path.join(w, "sweep.wav"), 30000)
        tone(os.path.join(w, "hostile.wav"), 5000, 48000, kind="hostile")
        tone(os.path.join(w, "stereo.wav"), 3000, 96000, 2)
        tone(os.path.join(w, "lfo.wav"), 30000, kind="noise")
        tone(os.path.join(w, "short.wav"), 100)
        cls.tools = {
            "x86_64": [os.path.join(ARGS.native_tree, "tools", "render", "ombrelune-render")],
            "aarch64": QEMU + [os.path.join(ARGS.aarch64_tree, "tools", "render", "ombrelune-render")],
            "windows": [ARGS.wine_run, ARGS.windows_render],
        }

    def run_tool(self, name, case, index):
        out = os.path.join(self.work, "out-%s-%d.wav" % (name, index))
        args = [os.path.join(self.work, a[1:]) if a.startswith("@") else out if a == "OUT" else a for a in case]
        p = subprocess.run(self.tools[name] + args, capture_output=True)
        output = None
        if os.path.exists(out):
            with open(out, "rb") as f:
                output = f.read()
        stdout = normalized(p.stdout.decode("utf-8"), self.work)
        if case == ["--help"]:
            # Only the Windows tool loads a library file, and only its --help offers --library.
            for part in WINDOWS_HELP_ONLY:
                if name == "windows":
                    self.assertIn(part, stdout, "the Windows tool's --help")
                    stdout = stdout.replace(part, "", 1)
            self.assertNotIn("--library", stdout, name + ": --help")
        return (p.returncode, stdout, normalized(p.stderr.decode("utf-8"), self.work)
                .replace("out-%s-" % name, "out-"), output)

    def test_every_case_alike_on_each_build(self):
        for index, case in enumerate(RENDER_CASES):
            with self.subTest(case=" ".join(case)):
                native = self.run_tool("x86_64", case, index)
                for other in ("aarch64", "windows"):
                    got = self.run_tool(other, case, index)
                    self.assertEqual(got[0], native[0], other + ": exit status")
                    self.assertEqual(got[1], native[1], other + ": standard output")
                    self.assertEqual(got[2], native[2], other + ": messages")
                    self.assertEqual(got[3] is None, native[3] is None, other + ": an output or none")
                    if native[3] is not None:
                        self.assertEqual(got[3][:self.data_at(native[3])], native[3][:self.data_at(native[3])],
                                         other + ": headers")
                        if "--bits" in case or "--float64" in case:  # no float NaN to excuse
                            self.assertEqual(got[3], native[3], other + ": output bytes")
                        else:
                            a, b = (struct.unpack("<%dI" % ((len(x) - self.data_at(x)) // 4), x[self.data_at(x):])
                                    for x in (got[3], native[3]))
                            self.assertIsNone(first_difference(a, b), other + ": samples")

    @staticmethod
    def data_at(riff):
        """The offset of a WAV file's first sample."""
        at = 12
        while riff[at:at + 4] != b"data":
            at += 8 + struct.unpack("<I", riff[at + 4:at + 8])[0]
        return at + 8


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--native-tree", "--aarch64-tree", "--windows-render", "--wine-run", "--work"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
