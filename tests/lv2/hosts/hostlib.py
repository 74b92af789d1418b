"""What the tests in Debian's own hosts share: the DAW form's identity and controls, the
reference render through the module library under Wine, WAV files and bit comparisons.
The WAV helpers and the scripts' options are the ones tests/lv2/against_library.py uses."""
import glob
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from against_library import f32, first_difference, read_floats, read_wav, required_options, write_floats, \
    write_wav  # noqa: E402,F401

DAW_URI = "https://ombrelune.example.org/plugins/arc2-daw"
CV_URI = "https://ombrelune.example.org/plugins/arc2"
RATE = 48000
NAN = float("nan")
# The DAW form moves Amount and the gain to a new value over 5 ms, straight.
RAMP_SECONDS = 0.005


def bits_of(value):
    return struct.pack("<f", value)


def curve(x, amount):
    """The curve in double, for bounds only: (k + 1)x / (k|x| + 1), k = 2a / (1 - a)."""
    k = 2.0 * amount / (1.0 - amount)
    return (k + 1.0) * x / (k * abs(x) + 1.0)


def limited(x, mode):
    """The DAW form's Input limit: the curve's domain, NaN taken as silence."""
    limit = 0.5 if mode == "-6dB" else 1.0
    if x != x:
        return 0.0
    return max(-limit, min(limit, x))


class Setting:
    """One setting of the DAW form's controls, as a host would type it."""

    def __init__(self, mode="0dB", amount=0.0, gain=0.0, invert=False, mix=100.0):
        self.mode, self.amount, self.gain, self.invert, self.mix = mode, amount, gain, invert, mix

    def controls(self):
        """Port symbol -> value; Mix only where it is not the default, as hosts leave it."""
        controls = {"amount": self.amount, "gain": self.gain, "invert": 1.0 if self.invert else 0.0,
                    "mode": 1.0 if self.mode == "-6dB" else 0.0}
        if self.mix != 100.0:
            controls["mix"] = self.mix
        return controls

    def label(self):
        return "%s-a%g-g%g%s%s" % (self.mode, self.amount, self.gain, "-inv" if self.invert else "",
                                   "-mix%g" % self.mix if self.mix != 100.0 else "")

    def __repr__(self):
        return "Setting(%s, amount=%r, gain=%r dB, invert=%r, mix=%r %%)" % (self.mode, self.amount, self.gain,
                                                                             self.invert, self.mix)


def preset_values(bundle, label):
    """A factory preset's port values, symbol -> value, read from the bundle's files."""
    for path in glob.glob(os.path.join(bundle, "*.ttl")):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if 'rdfs:label "%s"' % label in text:
            return {s: float(v) for s, v in re.findall(r'lv2:symbol "(\w+)"\s*;\s*pset:value\s*([-+0-9.eE]+)', text)}
    raise AssertionError("no preset labelled " + label)


def setting_of(values):
    return Setting("-6dB" if values["mode"] >= 0.5 else "0dB", values["amount"], values["gain"], values["invert"] >= 0.5)


class Reference:
    """ombrelune-render through the real library under Wine. A port holds a float, so the
    library gets the port's float: Amount as its shortest text, the gain as the float's dB
    through the tool's own `--level XdB` conversion, which is the plugin's. Invert negates
    the gain, and a product with a negated factor is the negated product, so the inverted
    reference is the library's output negated."""

    def __init__(self, render, wine_run, work):
        self.render, self.wine_run, self.work = render, wine_run, work
        for path in (render, os.path.join(os.path.dirname(render), "Ombrelune-Arc2.sem")):
            if not os.path.isfile(path):
                raise AssertionError(path + " is missing: build the windows tree first (scripts/test.sh does)")

    def run(self, name, input_wav, setting, amount=None):
        """Left and right of the library for input_wav; amount may be a WAV path instead."""
        out = os.path.join(self.work, name + "-library.wav")
        command = [self.wine_run, self.render, input_wav,
                   "--amount", amount if amount is not None else repr(f32(setting.amount)),
                   "--level", repr(f32(setting.gain)) + "dB", "--mode", setting.mode,
                   "--mix", repr(f32(setting.mix)), "--no-tail", "-q", "-o", out]
        done = subprocess.run(command, capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            raise AssertionError("%s failed: %s" % (" ".join(command), done.stdout + done.stderr))
        channels = read_wav(out)
        if setting.invert:
            channels = [[-v for v in channel] for channel in channels]
        return channels


def same_bits(got, want):
    """None when both channel lists hold the same samples bit for bit, else where they part."""
    if len(got) != len(want):
        return "%d channels, expected %d" % (len(got), len(want))
    for number, (g, w) in enumerate(zip(got, want)):
        difference = first_difference(g, w)
        if difference is not None:
            return "channel %d: %s" % (number, difference)
    return None


def ramp_step_bound(x, amount_from, amount_to, gain_db, output, jump=None):
    """The largest step one output may take in one sample while Amount moves straight from one
    value to the other over the ramp, the Input held at x: Amount's step along the ramp at the
    curve's steepest, times the gain, with room for float rounding. output 0 is out_left (the
    curve for Amount), 1 out_right (for the negated Amount). jump, when the host moves Amount
    in several changes, is the largest of them; the ramp spreads each over its length."""
    ramp = round(RAMP_SECONDS * RATE)
    sign = 1.0 if output == 0 else -1.0
    width = abs(amount_to - amount_from)
    step = (width if jump is None else jump) / ramp
    low = min(amount_from, amount_to)
    grid = [low + max(width - step, 0.0) * i / 1000 for i in range(1001)]
    steepest = max(abs(curve(x, sign * (a + step)) - curve(x, sign * a)) for a in grid)
    return steepest * 10.0 ** (gain_db / 20.0) * 1.001 + 1e-6


def check_ramped_move(test, out, before, after, x, amount_from, amount_to, gain_db, output, jump=None):
    """out moves from the library's output at one Amount (before) to that at another (after):
    equal to before up to the move, to after from its end, the move at least a ramp long, and
    no step in it beyond ramp_step_bound. Returns the move's first and last sample."""
    first = next((i for i, (y, w) in enumerate(zip(out, before)) if bits_of(y) != bits_of(w)), None)
    test.assertIsNotNone(first, "the output never left the first setting's")
    last = max(i for i, (y, w) in enumerate(zip(out, after)) if bits_of(y) != bits_of(w))
    test.assertLess(last + 1, len(out), "the output never reached the second setting's")
    test.assertGreater(first, 0)
    test.assertGreaterEqual(last - first + 2, round(RAMP_SECONDS * RATE), "the move is shorter than the ramp")
    bound = ramp_step_bound(x, amount_from, amount_to, gain_db, output, jump)
    steps = [abs(out[i] - out[i - 1]) for i in range(first, last + 2)]
    test.assertLessEqual(max(steps), bound, "a step beyond the ramp's")
    test.assertGreater(abs(out[last + 1] - out[first - 1]), 100 * bound, "the output hardly moved")
    return first, last
