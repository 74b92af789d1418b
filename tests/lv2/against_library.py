"""The plugin against the module library, bit for bit. The same input goes through the
plugin (with lv2apply, and with our lilv host for the CV ports, block lengths and shared
buffers) and through ombrelune-render.exe, which drives the real Windows library under
Wine; the first samples of each output must have the same bits, the module's tail aside.
The library gets the plugin's Amount and Level as signals: each control plus its CV input,
summed here in float32 (a double sum rounded once to float32 is the float32 sum).

The DAW form, with steady controls and an input inside the curve's domain, against the
render tool given the same Amount and the gain as `--level XdB`: the two convert dB alike.
An inverted gain is the library's outputs negated (negating Level negates each product
exactly, so no bit but the sign changes).

    python3 against_library.py --bundle DIR --host ombrelune-lv2-run --render EXE
        --wine-run tools/wine-run --work DIR
"""
import argparse
import concurrent.futures
import math
import os
import random
import re
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "analysis"))
from float_wav import read_float_wav, write_float_wav  # noqa: E402

ARGS = None
URI = "https://ombrelune.example.org/plugins/arc2"
DAW_URI = "https://ombrelune.example.org/plugins/arc2-daw"
RATE = 48000
N = 20000
NEGATIVE_ZERO = struct.unpack("<f", struct.pack("<I", 0x80000000))[0]


def required_options(*options):
    """The script's arguments: each of options given once, all of them required."""
    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument(option, required=True)
    return parser.parse_args()


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def bits(samples):
    return struct.pack("<%df" % len(samples), *samples)


def write_wav(path, channels):
    frames = len(channels[0])
    interleaved = [channel[i] for i in range(frames) for channel in channels]
    write_float_wav(path, bits(interleaved), len(channels), RATE)


def read_wav(path):
    """32-bit float WAV (plain or extensible) -> list of channels, each a list of floats."""
    with open(path, "rb") as f:
        _rate, count, data = read_float_wav(f.read())
    samples = struct.unpack("<%df" % (len(data) // 4), data)
    return [list(samples[c::count]) for c in range(count)]


def write_floats(path, samples):
    with open(path, "wb") as f:
        f.write(bits(samples))


def read_floats(path):
    with open(path, "rb") as f:
        raw = f.read()
    return list(struct.unpack("<%df" % (len(raw) // 4), raw))


def make_input():
    """Full scale and beyond, zeros of both signs, subnormals, then a decaying sweep."""
    head = [0.0, NEGATIVE_ZERO, 1.0, -1.0, 0.5, -0.5, 4.0, -4.0, 1.4e-45, -1e-40, 1e-30]
    sweep = [f32(1.3 * math.exp(-i / N) * math.sin(2 * math.pi * 20 * (i / RATE) * (1 + i / 400)))
             for i in range(N - len(head))]
    return [f32(v) for v in head] + sweep


def make_cv(spread, seed, silent=True):
    """Streaming, with stretches of +0.0, of -0.0 and of both mixed when silent is set."""
    rng = random.Random(seed)
    cv = []
    for i in range(N):
        segment = (i // 3000) % 5 if silent else 0
        if segment == 1:
            cv.append(0.0)
        elif segment == 2:
            cv.append(NEGATIVE_ZERO)
        elif segment == 3:
            cv.append(NEGATIVE_ZERO if i % 3 == 0 else 0.0)
        else:
            cv.append(f32(spread * math.sin(i / 700.0 + seed) + rng.uniform(-0.05, 0.05) * spread))
    return cv


def wine_render(name, input_wav, amount, level, mode, extra=()):
    """Runs the render tool; amount and level are numbers as text or WAV paths."""
    out = os.path.join(ARGS.work, name + "-library.wav")
    command = [ARGS.wine_run, ARGS.render, input_wav, "--amount", amount, "--level", level,
               "--mode", mode, "-o", out] + list(extra)
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(command), done.stdout + done.stderr))
    left, right = read_wav(out)
    return left[:N], right[:N]


def latency_of(factor):
    """The whole samples of delay the oversampler answers for factor, from its generated
    coefficients: the chain's delay at low frequencies, rounded."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "oversampling",
                          "halfband_coefficients.h")
    with open(header) as f:
        body = re.search(r"chainDelay\[\] = \{([^}]*)\}", f.read()).group(1)
    delays = [float.fromhex(v.strip()) for v in body.split(",") if v.strip()]
    return int(math.floor(delays[int(math.log2(factor)) - 1] + 0.5))


def first_difference(got, want):
    for i, (g, w) in enumerate(zip(got, want)):
        if struct.pack("<f", g) != struct.pack("<f", w):
            return "index %d: plugin %r, library %r" % (i, g, w)
    if len(got) != len(want):
        return "lengths %d and %d" % (len(got), len(want))
    return None


class AgainstLibrary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (ARGS.render, os.path.join(os.path.dirname(ARGS.render), "Ombrelune-Arc2.sem")):
            if not os.path.isfile(path):
                raise AssertionError(path + " is missing: build the windows tree first (scripts/test.sh does)")
        os.makedirs(ARGS.work, exist_ok=True)
        cls.input = make_input()
        cls.input_wav = os.path.join(ARGS.work, "input.wav")
        write_wav(cls.input_wav, [cls.input])
        cls.pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(2, min(4, os.cpu_count() or 2)))

    @classmethod
    def tearDownClass(cls):
        cls.pool.shutdown()

    def assertSameBits(self, plugin, library):
        for channel, got, want in zip(("out_left", "out_right"), plugin, library):
            self.assertEqual(first_difference(got, want), None, channel)

    def inputs_inside_the_domain(self, name):
        """The input as WAV files by mode, up to full scale for 0dB, halved (exactly) for -6dB."""
        inputs = {}
        for mode, scale in (("0dB", 1.0), ("-6dB", 0.5)):
            samples = [f32(scale * max(-1.0, min(1.0, v))) for v in self.input]
            path = os.path.join(ARGS.work, "%s-input-%s.wav" % (name, mode))
            write_wav(path, [samples])
            inputs[mode] = path
        return inputs

    def test_lv2apply_equals_the_library(self):
        # mode, amount, level: as text, so both programs read the same decimal.
        cases = [
            ("0dB", "0", "1"), ("0dB", "0.3", "1"), ("0dB", "-0.6", "-2.5"), ("0dB", "0.99", "10"),
            ("-6dB", "0", "1"), ("-6dB", "0.9", "0.7"), ("-6dB", "-0.99", "1"), ("-6dB", "0.3", "-10"),
        ]
        env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(ARGS.bundle)))
        jobs = []
        for mode, amount, level in cases:
            name = "lv2apply-%s-%s-%s" % (mode, amount, level)
            jobs.append((name, self.pool.submit(wine_render, name, self.input_wav, amount, level, mode)))
        for (mode, amount, level), (name, library) in zip(cases, jobs):
            with self.subTest(mode=mode, amount=amount, level=level):
                out = os.path.join(ARGS.work, name + "-plugin.wav")
                command = ["lv2apply", "-i", self.input_wav, "-o", out, "-c", "amount", amount,
                           "-c", "level", level, "-c", "mode", "1" if mode == "-6dB" else "0", URI]
                done = subprocess.run(command, capture_output=True, text=True, env=env)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                plugin = read_wav(out)
                self.assertEqual(len(plugin), 2)
                self.assertSameBits(plugin, library.result())

    def test_daw_form_at_steady_settings_equals_the_library(self):
        # mode, amount, gain in dB, invert: dB values that are floats exactly, so the port's
        # float and the render tool's decimal are one number.
        cases = [
            ("0dB", "0", "0", 0), ("0dB", "0.3", "-6", 0), ("0dB", "-0.6", "3.5", 1), ("0dB", "0.99", "20", 0),
            ("0dB", "-0.99", "-40", 1), ("-6dB", "0.5", "-12.25", 0), ("-6dB", "-0.3", "7.5", 1),
            ("-6dB", "0.9", "0", 0),
        ]
        inputs = self.inputs_inside_the_domain("daw")
        env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(ARGS.bundle)))
        jobs = []
        for mode, amount, db, invert in cases:
            name = "daw-%s-%s-%s" % (mode, amount, db)
            jobs.append(self.pool.submit(wine_render, name, inputs[mode], amount, db + "dB", mode))
        for (mode, amount, db, invert), library in zip(cases, jobs):
            with self.subTest(mode=mode, amount=amount, gain=db, invert=invert):
                out = os.path.join(ARGS.work, "daw-%s-%s-%s-%d-plugin.wav" % (mode, amount, db, invert))
                command = ["lv2apply", "-i", inputs[mode], "-o", out, "-c", "amount", amount, "-c", "gain", db,
                           "-c", "invert", str(invert), "-c", "mode", "1" if mode == "-6dB" else "0", DAW_URI]
                done = subprocess.run(command, capture_output=True, text=True, env=env)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                plugin = read_wav(out)
                self.assertEqual(len(plugin), 2)
                want = [[-v for v in channel] if invert else channel for channel in library.result()]
                self.assertSameBits(plugin, want)

    def test_daw_form_oversampled_equals_the_render_tool_oversampled(self):
        # The plugin (x86-64) against the render tool through the library (i686, Wine), each
        # with its own oversampler: the plugin's outputs come latency samples late, as it
        # reports; the render tool has removed that delay.
        cases = [
            ("0dB", "0.5", "-6", 0, 2), ("-6dB", "-0.9", "3.5", 1, 4), ("0dB", "0.99", "0", 0, 8),
            ("-6dB", "0.3", "-12.25", 0, 8), ("0dB", "-0.6", "7.5", 1, 2),
        ]
        inputs = self.inputs_inside_the_domain("oversampled")
        env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(ARGS.bundle)))
        jobs = []
        for mode, amount, db, invert, factor in cases:
            name = "oversampled-%s-%s-%s-%d" % (mode, amount, db, factor)
            jobs.append(self.pool.submit(wine_render, name, inputs[mode], amount, db + "dB", mode,
                                         ("--oversample", str(factor))))
        for (mode, amount, db, invert, factor), library in zip(cases, jobs):
            with self.subTest(mode=mode, amount=amount, gain=db, invert=invert, factor=factor):
                out = os.path.join(ARGS.work, "oversampled-%s-%s-%s-%d-plugin.wav" % (mode, amount, db, factor))
                command = ["lv2apply", "-i", inputs[mode], "-o", out, "-c", "amount", amount, "-c", "gain", db,
                           "-c", "invert", str(invert), "-c", "mode", "1" if mode == "-6dB" else "0",
                           "-c", "oversampling", str(factor), DAW_URI]
                done = subprocess.run(command, capture_output=True, text=True, env=env)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                latency = latency_of(factor)
                plugin = [channel[latency:] for channel in read_wav(out)]
                want = [[-v for v in channel] if invert else channel for channel in library.result()]
                want = [channel[:N - latency] for channel in want]
                self.assertTrue(any(v != 0.0 for v in want[0]))
                self.assertSameBits(plugin, want)

    def test_daw_form_mix_and_auto_gain_equal_the_render_tools(self):
        # Mix and Auto gain at every factor: the plugin (x86-64) against --mix and --auto-gain
        # through the library (i686, Wine), the plugin its latency late.
        cases = [
            ("0dB", "0.5", "-6", 1, "50", 0), ("0dB", "0.8", "0", 1, "100", 1), ("-6dB", "-0.7", "3.5", 2, "25", 1),
            ("0dB", "0.99", "0", 4, "0", 0), ("-6dB", "0.3", "-12.25", 8, "70", 1), ("0dB", "-0.9", "0", 8, "50", 0),
        ]
        inputs = self.inputs_inside_the_domain("blend")
        env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(ARGS.bundle)))
        jobs = []
        for mode, amount, db, factor, mix, auto_gain in cases:
            name = "blend-%s-%s-%d-%s-%d" % (mode, amount, factor, mix, auto_gain)
            extra = ["--oversample", str(factor), "--mix", mix] + (["--auto-gain"] if auto_gain else [])
            jobs.append(self.pool.submit(wine_render, name, inputs[mode], amount, db + "dB", mode, extra))
        for (mode, amount, db, factor, mix, auto_gain), library in zip(cases, jobs):
            with self.subTest(mode=mode, amount=amount, gain=db, factor=factor, mix=mix, auto_gain=auto_gain):
                base = os.path.join(ARGS.work, "blend-%s-%s-%d-%s-%d" % (mode, amount, factor, mix, auto_gain))

                def lv2apply(out, *blend):
                    command = ["lv2apply", "-i", inputs[mode], "-o", out, "-c", "amount", amount, "-c", "gain", db,
                               "-c", "mode", "1" if mode == "-6dB" else "0", "-c", "oversampling", str(factor),
                               *blend, DAW_URI]
                    done = subprocess.run(command, capture_output=True, text=True, env=env)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    return [channel[latency:] for channel in read_wav(out)]

                latency = latency_of(factor) if factor > 1 else 0
                plugin = lv2apply(base + "-plugin.wav", "-c", "mix", mix, "-c", "auto_gain", str(auto_gain))
                want = [channel[:N - latency] for channel in library.result()]
                self.assertSameBits(plugin, want)
                # And the blend is heard: the shaped signal alone differs.
                self.assertNotEqual(lv2apply(base + "-plain.wav")[0], plugin[0])

    def test_cv_ports_block_lengths_and_shared_buffers_equal_the_library(self):
        lfo = make_cv(0.95, 1, silent=False)
        ramp = [f32(-3.0 + 6.0 * i / N) for i in range(N)]
        amount_cv = make_cv(0.7, 2)
        level_cv = make_cv(2.0, 3)
        # amount, level, amount_cv, level_cv (None: unconnected), mode, blocks, sharing.
        cases = [
            # Both controls at 0: the CV inputs are the module's Amount and Level signals.
            (0.0, 0.0, lfo, ramp, "0dB", "4096", "none"),
            (0.0, 0.0, lfo, ramp, "-6dB", "1", "cv"),
            (0.2, 1.0, amount_cv, None, "-6dB", "7", "input-left"),
            (NEGATIVE_ZERO, NEGATIVE_ZERO, amount_cv, level_cv, "0dB", "0,1,0,7,0,4096", "input-right"),
            (-0.3, 2.0, amount_cv, level_cv, "-6dB", "4096", "none"),
            (0.5, -1.5, None, level_cv, "0dB", "7,4096,1", "cv"),
            (0.5, 0.5, None, None, "-6dB", "0,4096", "input-left"),
        ]
        input_floats = os.path.join(ARGS.work, "input.f32")
        write_floats(input_floats, self.input)
        jobs = []
        for number, (amount, level, acv, lcv, mode, blocks, sharing) in enumerate(cases):
            name = "cv-%d" % number
            signals = []
            for parameter, control, cv in (("amount", amount, acv), ("level", level, lcv)):
                if cv is None:
                    signals.append(repr(f32(f32(control) + 0.0)))
                else:
                    path = os.path.join(ARGS.work, "%s-%s.wav" % (name, parameter))
                    write_wav(path, [[f32(f32(control) + v) for v in cv]])
                    signals.append(path)
            jobs.append(self.pool.submit(wine_render, name, self.input_wav, signals[0], signals[1], mode))
        for number, ((amount, level, acv, lcv, mode, blocks, sharing), library) in enumerate(zip(cases, jobs)):
            with self.subTest(case=number, amount=amount, level=level, mode=mode, blocks=blocks, sharing=sharing):
                name = "cv-%d" % number
                left, right = (os.path.join(ARGS.work, name + "-plugin-" + side + ".f32") for side in ("left", "right"))
                command = [ARGS.host, ARGS.bundle, "--input", input_floats, "--amount", repr(amount),
                           "--level", repr(level), "--mode", "1" if mode == "-6dB" else "0",
                           "--blocks", blocks, "--sharing", sharing, "--out-left", left, "--out-right", right]
                for option, cv, parameter in (("--amount-cv", acv, "amount"), ("--level-cv", lcv, "level")):
                    if cv is not None:
                        path = os.path.join(ARGS.work, "%s-%s-cv.f32" % (name, parameter))
                        write_floats(path, cv)
                        command += [option, path]
                done = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertSameBits((read_floats(left), read_floats(right)), library.result())


if __name__ == "__main__":
    ARGS = required_options("--bundle", "--host", "--render", "--wine-run", "--work")
    unittest.main(argv=[sys.argv[0]], verbosity=2)
