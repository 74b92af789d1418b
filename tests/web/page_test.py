"""The web page in Debian's headless Chromium, bit for bit against the other forms:
- window.ombrelune.render() against ombrelune-render --no-tail, the real Windows library
  under Wine;
- the worklet, in an OfflineAudioContext, against the LV2 DAW form in the lilv test host
  (ombrelune-lv2-run), run in blocks of 128 as Web Audio runs it: bit for bit where the
  worklet's thread keeps subnormals, and where it flushes them (Chromium's audio threads run
  with FTZ and DAZ, and only newer Chromium lifts them for the worklet's code) the same bits
  except that an Input or result below 2^-126 in magnitude may become a zero of its sign;
  once in a browser as it comes and once with that lifting turned off;
- the WAV the page offers for download, after a file is taken by its file input and the
  controls are set by hand, against the render tool on that same file;
and that the page loads with no console error and no request beyond its own server, and
redraws its curve when Amount or Mode move.

    python3 page_test.py --page DIR --render EXE --wine-run tools/wine-run --lv2-run PROGRAM
        --bundle DIR --work DIR
"""
import base64
import concurrent.futures
import json
import os
import subprocess
import sys
import unittest

import numpy as np

import web_support
from web_support import Driven, bits, chromium, negated, read_wav, render_tool as tool, write_pcm16
from float_wav import write_float_wav

ARGS = None
N = 12345  # no multiple of a render quantum or of a block

# (name, rate, oversample, mode, invert, amount, gain in dB): every factor, all three rates,
# both Modes, Invert, the ends of the gain's range.
CASES = [
    ("plain", 44100, 1, "0dB", False, 0.5, 0.0),
    ("2x-inverted", 48000, 2, "-6dB", True, -0.7, -40.0),
    ("4x-loud", 96000, 4, "0dB", True, 0.9, 20.0),
    ("8x", 48000, 8, "-6dB", False, 0.3, -6.5),
    ("8x-44k", 44100, 8, "0dB", False, -0.95, 7.3),
]


def make_input(seed):
    """Noise and a sine, with zeros of both signs, a subnormal and full scale at the start;
    kept inside ±1 so that the render tool's module and the plugin's limit agree."""
    rng = np.random.default_rng(seed)
    t = np.arange(N) / 48000.0
    x = 0.6 * np.sin(2 * np.pi * 440 * t) * np.exp(-t) + rng.uniform(-0.35, 0.35, N)
    x = x.astype(np.float32)
    x[:6] = np.array([0.0, -0.0, 1.0, -1.0, 1e-40, 0.5], dtype=np.float32)
    return x


def render_tool(name, wav_path, amount, gain_db, mode, oversample, extra=()):
    return tool(ARGS, name, wav_path, amount, gain_db, mode, oversample, extra)


def flushed(a):
    """The samples with every subnormal made a zero of its sign, as FTZ and DAZ make them."""
    a = np.array(a, dtype=np.float32)
    tiny = (bits(a) & np.uint32(0x7F800000)) == 0
    a[tiny] = np.copysign(np.float32(0), a[tiny])
    return a


def daw_form(name, input_path, rate, oversample, mode, invert, amount, gain_db, enabled=True, more=None):
    """The DAW form in the lilv test host, in runs of 128 samples; (left, right)."""
    left, right = (os.path.join(ARGS.work, "%s-lv2-%s.raw" % (name, side)) for side in ("left", "right"))
    controls = {"amount": amount, "gain": gain_db, "invert": 1 if invert else 0, "mode": 1 if mode == "-6dB" else 0,
                "enabled": 1 if enabled else 0, "oversampling": oversample, **(more or {})}
    command = [ARGS.lv2_run, ARGS.bundle, "--input", input_path, "--rate", str(rate), "--blocks", "128",
               "--out-left", left, "--out-right", right]
    for symbol, value in controls.items():
        command += ["--control", "%s=%r" % (symbol, float(value))]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(command), done.stderr))
    return tuple(np.fromfile(path, dtype="<f4") for path in (left, right))


def page_floats(expression, page=None):
    """A page expression giving {left, right} Float32Arrays, as numpy arrays."""
    pair = (page or PAGE).evaluate("(async () => { const r = await (%s); const b = %s; return [b(r.left), b(r.right)]; })()"
                         % (expression, chromium.JS_BYTES))
    return tuple(np.frombuffer(base64.b64decode(p), dtype="<f4") for p in pair)


def options_js(rate, oversample, mode, invert, amount, gain_db, bypass=False, mix=100.0, auto_gain=False):
    return ("{sampleRate: %d, amount: %r, gainDb: %r, mode: '%s', invert: %s, oversample: %d, bypass: %s, mix: %r, "
            "autoGain: %s}" % (rate, amount, gain_db, mode, "true" if invert else "false", oversample,
                               "true" if bypass else "false", mix, "true" if auto_gain else "false"))


# Mix and Auto gain: name, rate, factor, mode, amount, gain in dB, mix, Auto gain; inputs of
# CASES' names.
BLENDS = [
    ("plain", 44100, 1, "0dB", -0.5, 2.0, 70.0, True),
    ("4x-loud", 96000, 4, "0dB", 0.6, -3.0, 40.0, True),
    ("8x", 48000, 8, "-6dB", 0.9, 0.0, 25.0, False),
]


# The worklet in an OfflineAudioContext: the input through one node, as long as the input.
WORKLET_RENDER = """(async (input, opts) => {
  const context = new OfflineAudioContext(2, input.length, opts.sampleRate);
  const node = await window.ombrelune.createNode(context, opts);
  const buffer = new AudioBuffer({length: input.length, sampleRate: opts.sampleRate, numberOfChannels: 1});
  buffer.copyToChannel(input, 0);
  const source = new AudioBufferSourceNode(context, {buffer});
  source.connect(node);
  node.connect(context.destination);
  source.start();
  const done = await context.startRendering();
  return {left: done.getChannelData(0), right: done.getChannelData(1)};
})(%s, %s)"""

# Whether the worklet's thread flushes subnormals: a processor in an OfflineAudioContext, as
# the worklet runs, turns the smallest subnormal into a double (DAZ reads it as 0) and 2^-127
# into a float (FTZ stores 0).
WORKLET_FLUSHES = """(async () => {
  const source = `registerProcessor('probe', class extends AudioWorkletProcessor {
    process() {
      if (!this.sent) {
        const f = new Float32Array(4), u = new Uint32Array(f.buffer);
        u[0] = 1; f[1] = f[0] * 1; u[2] = 0x00800000; f[3] = f[2] * 0.5;
        this.port.postMessage(u[1] !== 1 || u[3] !== 0x00400000);
        this.sent = true;
      }
      return true;
    } });`;
  const context = new OfflineAudioContext(1, 256, 48000);
  const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
  await context.audioWorklet.addModule(url);
  URL.revokeObjectURL(url);
  const node = new AudioWorkletNode(context, 'probe');
  const answer = new Promise(resolve => { node.port.onmessage = e => resolve(e.data); });
  node.connect(context.destination);
  await context.startRendering();
  return await answer;
})()"""

# Newer Chromium lifts its audio threads' FTZ and DAZ around the worklet's code; this turns
# that off (older Chromium, which flushes anyway, ignores it), so the flushing case is met
# in every Chromium.
NO_DENORMAL_LIFT = "--disable-features=AudioWorkletJSDenormalEnabler"

PAGE = None


class PageTest(Driven, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global PAGE
        os.makedirs(ARGS.work, exist_ok=True)
        cls.inputs = {}
        for k, (name, rate, *_rest) in enumerate(CASES):
            x = make_input(k)
            cls.inputs[name] = x
            write_float_wav(os.path.join(ARGS.work, name + ".wav"), x.tobytes(), 1, rate)
            x.tofile(os.path.join(ARGS.work, name + ".raw"))
        cls.download_wav = os.path.join(ARGS.work, "take.wav")
        cls.write_pcm16_take(cls.download_wav)
        # The references, all at once: Wine and the lilv host run beside the browser.
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=4)
        cls.renders = {name: pool.submit(render_tool, name, os.path.join(ARGS.work, name + ".wav"), amount, gain,
                                         mode, factor)
                       for name, rate, factor, mode, invert, amount, gain in CASES}
        short = os.path.join(ARGS.work, "short.wav")
        write_float_wav(short, np.array([0.5, -0.25, 0.75], dtype=np.float32).tobytes(), 1, 48000)
        cls.short_reference = pool.submit(render_tool, "short", short, 0.5, 0.0, "0dB", 8)
        # Over three of the worker's pieces at 8x, so that the filters' state and delay cross
        # from piece to piece.
        cls.long_input = np.random.default_rng(11).uniform(-0.9, 0.9, 800001).astype(np.float32)
        long_wav = os.path.join(ARGS.work, "pieces.wav")
        write_float_wav(long_wav, cls.long_input.tobytes(), 1, 48000)
        cls.long_reference = pool.submit(render_tool, "pieces", long_wav, -0.6, 3.0, "-6dB", 8)
        cls.download_reference = pool.submit(render_tool, "take", cls.download_wav, 0.42, -3.5, "-6dB", 4)
        cls.lv2 = {name: pool.submit(daw_form, name, os.path.join(ARGS.work, name + ".raw"), rate, factor, mode,
                                     invert, amount, gain)
                   for name, rate, factor, mode, invert, amount, gain in CASES}
        cls.lv2_bypassed = pool.submit(daw_form, "bypassed", os.path.join(ARGS.work, "8x.raw"), 48000, 8, "0dB",
                                       False, 0.5, 0.0, enabled=False)
        # The DAW form on the Inputs a flushing thread reads: subnormals as zeros of their sign.
        for name, x in cls.inputs.items():
            flushed(x).tofile(os.path.join(ARGS.work, name + "-flushed.raw"))
        cls.blends = {}
        for name, rate, factor, mode, amount, gain, mix, auto_gain in BLENDS:
            extra = ["--mix", repr(mix)] + (["--auto-gain"] if auto_gain else [])
            cls.blends[name] = (
                pool.submit(render_tool, "blend-" + name, os.path.join(ARGS.work, name + ".wav"), amount, gain, mode,
                            factor, extra),
                pool.submit(daw_form, "blend-" + name, os.path.join(ARGS.work, name + ".raw"), rate, factor, mode,
                            False, amount, gain, more={"mix": mix, "auto_gain": 1 if auto_gain else 0}),
                pool.submit(daw_form, "blend-" + name + "-flushed", os.path.join(ARGS.work, name + "-flushed.raw"), rate,
                            factor, mode, False, amount, gain, more={"mix": mix, "auto_gain": 1 if auto_gain else 0}))
        cls.lv2_flushed = {name: pool.submit(daw_form, name + "-flushed", os.path.join(ARGS.work, name + "-flushed.raw"),
                                             rate, factor, mode, invert, amount, gain)
                           for name, rate, factor, mode, invert, amount, gain in CASES}
        cls.lv2_bypassed_flushed = pool.submit(daw_form, "bypassed-flushed", os.path.join(ARGS.work, "8x-flushed.raw"),
                                               48000, 8, "0dB", False, 0.5, 0.0, enabled=False)
        pool.shutdown(wait=False)
        cls.server = chromium.serve(ARGS.page)
        cls.origin, cls.requests = cls.server.__enter__()
        try:
            # Chromium's stand-in microphone, allowed without asking; sound may start
            # without a click, as a test clicks through the protocol.
            PAGE = chromium.Chromium(extra_flags=["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                                                  "--autoplay-policy=no-user-gesture-required"])
            PAGE.open(cls.origin + "/index.html")
            cls.page = PAGE
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if PAGE is not None:
            PAGE.close()
        cls.server.__exit__(None, None, None)

    @staticmethod
    def write_pcm16_take(path):
        """A stereo 16-bit file at 48 kHz, the second channel other than the first: the page
        must take the first, scaled as the render tool scales it."""
        rng = np.random.default_rng(7)
        first = (rng.uniform(-0.45, 0.45, 30000) * 32768).astype("<i2")
        second = (rng.uniform(-1, 1, 30000) * 32767).astype("<i2")
        write_pcm16(path, [first, second], 48000)

    def test_render_equals_the_render_tool(self):
        for name, rate, factor, mode, invert, amount, gain in CASES:
            with self.subTest(name):
                x = self.inputs[name]
                left, right = page_floats("window.ombrelune.render(%s, %s)" % (
                    chromium.floats_to_js(x.tobytes()), options_js(rate, factor, mode, invert, amount, gain)))
                out_rate, (tool_left, tool_right) = self.renders[name].result()
                self.assertEqual(out_rate, rate)
                if invert:
                    tool_left, tool_right = negated(tool_left), negated(tool_right)
                self.assertSameBits(left, tool_left, name + " Out Left")
                self.assertSameBits(right, tool_right, name + " Out Right")
        with self.subTest("shorter than the filters' delay"):
            left, right = page_floats("window.ombrelune.render(Float32Array.of(0.5, -0.25, 0.75), %s)"
                                      % options_js(48000, 8, "0dB", False, 0.5, 0.0))
            _rate, (tool_left, tool_right) = self.short_reference.result()
            self.assertSameBits(left, tool_left, "short Out Left")
            self.assertSameBits(right, tool_right, "short Out Right")
        with self.subTest("over several of the worker's pieces"):
            left, right = page_floats("window.ombrelune.render(%s, %s)" % (
                chromium.floats_to_js(self.long_input.tobytes()), options_js(48000, 8, "-6dB", False, -0.6, 3.0)))
            _rate, (tool_left, tool_right) = self.long_reference.result()
            self.assertSameBits(left, tool_left, "pieces Out Left")
            self.assertSameBits(right, tool_right, "pieces Out Right")

    def assertWorkletBits(self, got, exact, on_flushed, flushes, what):
        """got is exact bit for bit; on a flushing thread each sample may instead be that of
        the DAW form on the flushed Input (on_flushed), its subnormal results flushed."""
        if not flushes:
            self.assertSameBits(got, exact, what)
            return
        got, exact, other = (np.asarray(a, dtype=np.float32) for a in (got, exact, flushed(on_flushed)))
        self.assertEqual(len(got), len(exact), what + ": length")
        self.assertEqual(len(other), len(exact), what + ": length of the flushed Input's output")
        wrong = np.flatnonzero((bits(got) != bits(exact)) & (bits(got) != bits(other)))
        if len(wrong):
            i = wrong[0]
            self.fail("%s, on a thread that flushes subnormals: %d samples differ, the first at %d: %r against %r, or %r"
                      " from the flushed Input" % (what, len(wrong), i, float(got[i]), float(exact[i]), float(other[i])))

    def check_worklet(self, page):
        """Every case and the bypassed one through the worklet of page."""
        flushes = page.evaluate(WORKLET_FLUSHES)
        self.assertIsInstance(flushes, bool)
        print("\nthe worklet's thread %s subnormals" % ("flushes" if flushes else "keeps"), file=sys.stderr)
        runs = [(name, self.inputs[name], options_js(rate, factor, mode, invert, amount, gain), self.lv2[name],
                 self.lv2_flushed[name]) for name, rate, factor, mode, invert, amount, gain in CASES]
        runs.append(("bypassed at 8x", self.inputs["8x"], options_js(48000, 8, "0dB", False, 0.5, 0.0, bypass=True),
                     self.lv2_bypassed, self.lv2_bypassed_flushed))
        for name, x, options, exact, on_flushed in runs:
            with self.subTest(name, flushes=flushes):
                self.assertTrue(np.any(bits(flushed(x)) != bits(x)), "the Input lost its subnormal")
                got = page_floats(WORKLET_RENDER % (chromium.floats_to_js(x.tobytes()), options), page)
                for side, g, e, f in zip(("Left", "Right"), got, exact.result(), on_flushed.result()):
                    self.assertWorkletBits(g, e, f, flushes, "%s Out %s" % (name, side))
        return flushes

    def test_worklet_equals_the_daw_form(self):
        self.check_worklet(PAGE)

    def test_worklet_equals_the_daw_form_on_a_flushing_thread(self):
        """The same in a Chromium whose worklet runs under its audio thread's FTZ and DAZ."""
        with chromium.Chromium(extra_flags=[NO_DENORMAL_LIFT]) as page:
            page.open(self.origin + "/index.html")
            flushes = self.check_worklet(page)
            self.assertEqual(page.problems(self.origin), [])
        if not flushes:
            self.skipTest("this Chromium keeps subnormals in the worklet even with %s: its output was checked"
                          " bit for bit, the flushing case could not be met" % NO_DENORMAL_LIFT)

    def test_mix_and_auto_gain_equal_the_render_tool_and_the_daw_form(self):
        flushes = PAGE.evaluate(WORKLET_FLUSHES)
        for name, rate, factor, mode, amount, gain, mix, auto_gain in BLENDS:
            with self.subTest(name):
                x = chromium.floats_to_js(self.inputs[name].tobytes())
                opts = options_js(rate, factor, mode, False, amount, gain, mix=mix, auto_gain=auto_gain)
                tool, lv2, lv2_flushed = self.blends[name]
                left, right = page_floats("window.ombrelune.render(%s, %s)" % (x, opts))
                _rate, (tool_left, tool_right) = tool.result()
                self.assertSameBits(left, tool_left, name + " render() Out Left")
                self.assertSameBits(right, tool_right, name + " render() Out Right")
                got = page_floats(WORKLET_RENDER % (x, opts))
                for side, g, e, f in zip(("Left", "Right"), got, lv2.result(), lv2_flushed.result()):
                    self.assertWorkletBits(g, e, f, flushes, "%s worklet Out %s" % (name, side))

    def test_the_download_equals_the_render_tool(self):
        document = PAGE.send("DOM.getDocument")
        picker = PAGE.send("DOM.querySelector", nodeId=document["root"]["nodeId"], selector="input[type=file]")
        PAGE.send("DOM.setFileInputFiles", nodeId=picker["nodeId"], files=[os.path.abspath(self.download_wav)])
        self.wait_until("document.getElementById('file-info').textContent.startsWith('take.wav: 16-bit PCM')")
        self.assertTrue(PAGE.evaluate("document.querySelector('input[name=source][value=file]').checked"))
        # The controls set as a person sets them, each with its input event.
        PAGE.evaluate("""(() => {
          const set = (id, value) => { const e = document.getElementById(id);
            if (e.type === 'checkbox') e.checked = value; else e.value = value;
            e.dispatchEvent(new Event('input', {bubbles: true})); };
          set('amount', '0.42'); set('gain', '-3.5'); set('mode', '-6dB'); set('oversample', '4'); set('invert', true);
          document.getElementById('render').click(); })()""")
        self.wait_until("!document.getElementById('download').hidden")
        link = PAGE.evaluate("(() => { const a = document.getElementById('download');"
                             " return [a.download, a.href, a.textContent]; })()")
        self.assertEqual(link[0], "take-ombrelune-arc2.wav")
        raw = base64.b64decode(PAGE.evaluate(
            "fetch(document.getElementById('download').href).then(r => r.arrayBuffer())"
            ".then(b => %s(new Uint8Array(b)))" % chromium.JS_BYTES))
        rate, (left, right) = read_wav(raw)
        self.assertEqual(rate, 48000)
        tool_rate, (tool_left, tool_right) = self.download_reference.result()
        self.assertEqual(tool_rate, 48000)
        self.assertSameBits(left, negated(tool_left), "download Out Left")
        self.assertSameBits(right, negated(tool_right), "download Out Right")

    def test_the_curve_redraws_when_amount_and_mode_move(self):
        picture = "document.getElementById('curve').toDataURL()"
        drawn = "Number(document.getElementById('curve').dataset.drawn ?? 0)"

        def set_control(control, value):
            before = PAGE.evaluate(drawn)
            PAGE.evaluate("(() => { const e = document.getElementById('%s'); e.value = '%s';"
                          " e.dispatchEvent(new Event('input', {bubbles: true})); })()" % (control, value))
            self.wait_until("%s > %d" % (drawn, before))
            return PAGE.evaluate(picture)

        start = set_control("amount", "0")
        moved = set_control("amount", "0.8")
        self.assertNotEqual(moved, start, "Amount 0.8 draws the same picture as 0")
        other_mode = set_control("mode", "-6dB")
        self.assertNotEqual(other_mode, moved, "Mode -6dB draws the same picture as 0dB")
        set_control("mode", "0dB")
        self.assertEqual(set_control("amount", "0"), start, "Amount back at 0 draws another picture")

    def test_decibels_become_glibc_s_gains(self):
        """The module's dB conversion (emscripten's pow) against glibc's, which the native
        plugin and the tools here use, at every 0.01 dB of the Gain's range: as the render
        takes a dB (a double) and as the DAW form's port holds it (rounded to float). Level
        is the output for an Input of 1 at Amount 0."""
        decibels = [round(-40 + k / 100, 2) for k in range(6001)]
        for name, rounded in (("as a double", False), ("as a float", True)):
            with self.subTest(name):
                got = np.frombuffer(base64.b64decode(PAGE.evaluate("""(async (dbs) => {
                  const gains = new Float32Array(dbs.length);
                  for (let i = 0; i < dbs.length; ++i)
                    gains[i] = (await window.ombrelune.render(Float32Array.of(1), {gainDb: dbs[i]})).left[0];
                  return %s(gains); })(%s)""" % (chromium.JS_BYTES, json.dumps(
                    [float(np.float32(d)) if rounded else d for d in decibels])))), dtype="<f4")
                expected = [np.float32(10.0 ** ((float(np.float32(d)) if rounded else d) / 20.0)) for d in decibels]
                self.assertSameBits(got, expected, "gains " + name)

    def test_playing_the_sweep_then_the_microphone(self):
        """Play, through a real AudioContext: the sweep sounds (the spectrum shows it and the
        plugin reports its latency), the microphone takes over when chosen, Stop stops."""
        status = "document.getElementById('status').textContent"
        spectrum = "document.getElementById('spectrum').toDataURL()"
        PAGE.evaluate("(() => { document.getElementById('oversample').value = '2';"
                      " document.getElementById('oversample').dispatchEvent(new Event('input', {bubbles: true}));"
                      " document.querySelector('input[name=source][value=sweep]').click(); })()")
        silent = PAGE.evaluate(spectrum)
        PAGE.evaluate("document.getElementById('play').click()")
        self.wait_until("%s.startsWith('Playing the test sweep')" % status)
        self.wait_until("document.getElementById('latency').textContent.startsWith('Latency: 3 samples')")
        self.wait_until("%s !== %s" % (spectrum, repr(silent)))
        PAGE.evaluate("document.querySelector('input[name=source][value=microphone]').click()")
        self.wait_until("%s.startsWith('Playing the microphone')" % status)
        PAGE.evaluate("document.getElementById('play').click()")
        self.wait_until("%s === 'Stopped.'" % status)
        self.assertEqual(PAGE.evaluate("document.getElementById('play').getAttribute('aria-pressed')"), "false")

    def test_zy_a_browser_without_audioworklet_is_told_so(self):
        """The page loaded as in a browser that lacks AudioWorklet: it says so, Play is off,
        and the render still works."""
        script = PAGE.send("Page.addScriptToEvaluateOnNewDocument", source="delete window.AudioWorkletNode;")
        try:
            PAGE.open(self.origin + "/index.html")
            note = PAGE.evaluate("(() => { const n = document.getElementById('lacks');"
                                 " return n.hidden ? null : n.textContent; })()")
            self.assertIsNotNone(note, "no word of what the browser lacks")
            self.assertIn("AudioWorklet", note)
            self.assertTrue(PAGE.evaluate("document.getElementById('play').disabled"))
            self.assertEqual(PAGE.evaluate(
                "window.ombrelune.render(Float32Array.of(0.5), {}).then(r => r.left[0])"), 0.5)
        finally:
            PAGE.send("Page.removeScriptToEvaluateOnNewDocument", identifier=script["identifier"])
            PAGE.open(self.origin + "/index.html")

    def test_zz_nothing_went_wrong(self):
        """Runs last: over everything the page did in this run, no console error, no
        exception, no request beyond its server, and nothing asked of the server that it
        does not hold."""
        self.assertEqual(PAGE.problems(self.origin), [])
        self.assertIn("/engine.wasm", self.requests)
        self.assertIn("/worklet.js", self.requests)
        for path in self.requests:
            self.assertTrue(os.path.isfile(os.path.join(ARGS.page, path.lstrip("/").split("?")[0])), path)


if __name__ == "__main__":
    web_support.main(sys.modules[__name__],
                     ("--page", "--render", "--wine-run", "--lv2-run", "--bundle", "--work"))
