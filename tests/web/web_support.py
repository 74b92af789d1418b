"""What the web page's tests share: the samples' bits, the render tool under Wine as the
reference, and a page driven as a person drives it (files given to its file input, controls
set with their input events, waiting for what it shows)."""
import argparse
import base64
import os
import subprocess
import sys
import time
import unittest
import wave

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tools", "web"))
sys.path.insert(0, os.path.join(here, "..", "..", "tools", "analysis"))
import chromium  # noqa: E402
from float_wav import read_float_wav  # noqa: E402


def main(module, options):
    """Runs a test module's tests with its options (each one required) in module.ARGS."""
    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument(option, required=True)
    module.ARGS, rest = parser.parse_known_args()
    unittest.main(module=module, argv=[sys.argv[0], "-v"] + rest)


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def negated(a):
    """The samples with the sign flipped: an inverted gain is the same gain's output negated,
    bit for bit (negating Level negates each product exactly)."""
    return (bits(a) ^ np.uint32(0x80000000)).view(np.float32)


def read_wav(raw):
    """(rate, channels as float32 arrays) of a 32-bit float WAV's bytes."""
    rate, channels, data = read_float_wav(raw)
    samples = np.frombuffer(data, dtype="<f4")
    return rate, [samples[c::channels] for c in range(channels)]


def write_pcm16(path, channels, rate):
    """A 16-bit WAV of channels (int16 arrays of one length), interleaved."""
    with wave.open(path, "wb") as w:
        w.setnchannels(len(channels))
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.stack(channels, axis=1).astype("<i2").tobytes())


def pcm16_values(samples):
    """The floats the page and the render tool make of 16-bit samples."""
    return (np.asarray(samples, dtype=np.float64) / 32768).astype(np.float32)


def render_tool(args, name, wav_path, amount, gain_db, mode, oversample, extra=()):
    """ombrelune-render --no-tail with the gain as --level XdB, and extra options: (rate,
    [left, right])."""
    out = os.path.join(args.work, name + "-render.wav")
    command = [args.wine_run, args.render, wav_path, "--amount", repr(amount), "--level", "%rdB" % gain_db,
               "--mode", mode, "--oversample", str(oversample), "--no-tail", "-q", "-o", out, *extra]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(command), done.stderr))
    with open(out, "rb") as f:
        return read_wav(f.read())


class Driven:
    """A test case's hands on one page."""

    page = None  # a chromium.Chromium

    @classmethod
    def start_browser(cls, folder, extra_flags=()):
        """folder served on 127.0.0.1 and one Chromium, for the whole class."""
        cls.server = chromium.serve(folder)
        cls.origin, cls.requests = cls.server.__enter__()
        try:
            cls.page = chromium.Chromium(extra_flags=list(extra_flags))
        except BaseException:
            cls.server.__exit__(None, None, None)
            raise

    @classmethod
    def stop_browser(cls):
        cls.page.close()
        cls.server.__exit__(None, None, None)

    def wait_until(self, condition, timeout=60):
        deadline = time.monotonic() + timeout
        while not self.page.evaluate(condition):
            if time.monotonic() > deadline:
                self.fail("the page never came to: %s (status: %r)"
                          % (condition, self.page.evaluate("document.getElementById('status')?.textContent")))
            time.sleep(0.05)

    def text(self, element_id):
        return self.page.evaluate("document.getElementById('%s').textContent" % element_id)

    def give_file(self, path):
        """path into the file input, as a person picks it: the input's change event follows."""
        document = self.page.send("DOM.getDocument")
        picker = self.page.send("DOM.querySelector", nodeId=document["root"]["nodeId"], selector="input[type=file]")
        self.page.send("DOM.setFileInputFiles", nodeId=picker["nodeId"], files=[os.path.abspath(path)])

    def set_controls(self, **values):
        """Controls by id, each with its input event, as a hand moves them."""
        for control, value in values.items():
            self.page.evaluate("""(() => { const e = document.getElementById(%r);
              if (e.type === 'checkbox') e.checked = %s; else e.value = %r;
              e.dispatchEvent(new Event('input', {bubbles: true})); })()"""
                               % (control, "true" if value is True else "false", str(value)))

    def bytes_at(self, url_expression):
        """The bytes a URL the page gives (its download link, say) holds."""
        return base64.b64decode(self.page.evaluate(
            "fetch(%s).then(r => r.arrayBuffer()).then(b => %s(new Uint8Array(b)))" % (url_expression, chromium.JS_BYTES)))

    def assertSameBits(self, got, expected, what):
        got, expected = np.asarray(got, dtype=np.float32), np.asarray(expected, dtype=np.float32)
        self.assertEqual(len(got), len(expected), what + ": length")
        differ = np.flatnonzero(bits(got) != bits(expected))
        if len(differ):
            i = differ[0]
            self.fail("%s: %d samples differ, the first at %d: %r against %r"
                      % (what, len(differ), i, float(got[i]), float(expected[i])))
