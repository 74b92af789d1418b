"""The VST3 and CLAP plugins of every machine they ship for, bit for bit: this tree's (x86-64
Linux), the aarch64 tree's under qemu-aarch64 and the win64 tree's under 64-bit Wine, each run
by that tree's ombrelune-plugin-run through a table of schedules (parameter changes at sample
offsets, block splits, rates), against this tree's CLAP plugin; a schedule of steady values
also against the LV2 DAW form through ombrelune-lv2-run.

    python3 machines_test.py --x86-tree DIR --aarch64-tree DIR --win64-tree DIR --wine64-run EXE
        --lv2-run EXE --bundle DIR --work DIR
"""
import math
import os
import random
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lv2"))
from against_library import first_difference, read_floats, required_options, write_floats  # noqa: E402

ARGS = None
QEMU = ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"]
AMOUNT, GAIN, INVERT, MODE, OVERSAMPLING, BYPASS = range(6)

# (name, rate, blocks, changes as (sample, parameter, value)), values as a user sees them.
SCHEDULES = [
    ("steady at 4x", 48000, "512", [(0, AMOUNT, 0.5), (0, GAIN, -6.0), (0, OVERSAMPLING, 2)]),
    ("changes at offsets", 48000, "100,7,0,333",
     [(0, OVERSAMPLING, 3), (0, AMOUNT, 0.3), (1234, AMOUNT, -0.6), (2000, MODE, 1), (3000, OVERSAMPLING, 1),
      (4000, BYPASS, 1), (4100, GAIN, 4.5), (5000, BYPASS, 0), (5003, INVERT, 1)]),
    ("one sample at a time at 44.1 kHz", 44100, "1",
     [(0, MODE, 1), (0, GAIN, 9.25), (700, AMOUNT, 0.99), (701, AMOUNT, -0.99), (1500, OVERSAMPLING, 2)]),
]
LENGTH = 6000


def tone(n, seed):
    r = random.Random(seed)
    return [1.1 * math.sin(0.013 * i) + r.uniform(-0.05, 0.05) for i in range(n)]


class Machines(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        os.makedirs(ARGS.work)
        cls.runs = {
            "x86-64 Linux": ([], ARGS.x86_tree, "x86_64-linux", "Ombrelune-Arc2.so", ""),
            "aarch64 Linux": (QEMU, ARGS.aarch64_tree, "aarch64-linux", "Ombrelune-Arc2.so", ""),
            "x86-64 Windows": ([ARGS.wine64_run], ARGS.win64_tree, "x86_64-win", "Ombrelune-Arc2.vst3", ".exe"),
        }

    def run_plugin(self, machine, fmt, name, extra=()):
        prefix, tree, folder, binary, exe = self.runs[machine]
        runner = os.path.join(tree, "tests", "plugins", "ombrelune-plugin-run" + exe)
        plugin = (os.path.join(tree, "plugins", "clap", "Ombrelune-Arc2.clap") if fmt == "clap" else
                  os.path.join(tree, "plugins", "vst3", "Ombrelune-Arc2.vst3", "Contents", folder, binary))
        for path in (runner, plugin):
            self.assertTrue(os.path.isfile(path), path + " is missing: build that tree first (scripts/test.sh does)")
        tag = "%s-%s-%s%s" % (name, machine.replace(" ", "_"), fmt, "-".join(extra))
        left, right = (os.path.join(ARGS.work, tag + side + ".raw") for side in ("-left", "-right"))
        command = prefix + [runner, fmt, plugin, "--input", self.input, "--changes", self.changes,
                            "--blocks", self.blocks, "--rate", str(self.rate), "--out-left", left,
                            "--out-right", right] + list(extra)
        done = subprocess.run(command, capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, " ".join(command) + "\n" + done.stdout + done.stderr)
        return read_floats(left), read_floats(right)

    def test_every_machine_gives_the_same_bits_in_both_formats(self):
        for number, (name, rate, blocks, changes) in enumerate(SCHEDULES):
            with self.subTest(schedule=name):
                tag = "s%d" % number
                self.input = os.path.join(ARGS.work, tag + "-input.raw")
                write_floats(self.input, tone(LENGTH, number))
                self.changes = os.path.join(ARGS.work, tag + "-changes.txt")
                with open(self.changes, "w") as f:
                    f.writelines("%d %d %r\n" % change for change in changes)
                self.blocks, self.rate = blocks, rate
                reference = self.run_plugin("x86-64 Linux", "clap", tag)
                self.assertTrue(any(v != 0.0 for v in reference[0]), "the reference is silent")
                runs = [(m, f, ()) for m in self.runs for f in ("clap", "vst3")]
                runs.append(("x86-64 Linux", "vst3", ("--float-values",)))
                for machine, fmt, extra in runs:
                    got = self.run_plugin(machine, fmt, tag, extra)
                    for side in (0, 1):
                        self.assertIsNone(first_difference(got[side], reference[side]),
                                          "%s %s %s, %s output" % (machine, fmt, " ".join(extra), ("left", "right")[side]))

    def test_steady_values_give_the_lv2_forms_bits(self):
        name, rate, blocks, changes = SCHEDULES[0]
        self.input = os.path.join(ARGS.work, "lv2-input.raw")
        write_floats(self.input, tone(LENGTH, 99))
        self.changes = os.path.join(ARGS.work, "lv2-changes.txt")
        with open(self.changes, "w") as f:
            f.writelines("%d %d %r\n" % change for change in changes)
        self.blocks, self.rate = blocks, rate
        got = self.run_plugin("x86-64 Linux", "vst3", "lv2")
        left, right = (os.path.join(ARGS.work, "lv2-reference" + side + ".raw") for side in ("-left", "-right"))
        command = [ARGS.lv2_run, ARGS.bundle, "--input", self.input, "--control", "amount=0.5", "--control", "gain=-6",
                   "--control", "oversampling=4", "--blocks", "4096", "--out-left", left, "--out-right", right]
        done = subprocess.run(command, capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIsNone(first_difference(got[0], read_floats(left)))
        self.assertIsNone(first_difference(got[1], read_floats(right)))


if __name__ == "__main__":
    options = required_options("--x86-tree", "--aarch64-tree", "--win64-tree", "--wine64-run", "--lv2-run",
                               "--bundle", "--work")
    ARGS = options
    unittest.main(argv=[sys.argv[0]], verbosity=2)
