"""The web page as a person uses it, in Debian's headless Chromium: a file chosen and rendered
at once, a file that cannot be read after a good one, cut-short and empty files, a drop
outside the drop box, the levels after a render and the meters while playing, Listen, the
render's two ranges, the settings kept and in the address, a render in a page whose timers
never fire, a render into a picked file, one whose writing fails and one held in memory where
the browser has no storage for the page, and the layout at a laptop's and a phone's size.

    python3 use_test.py --page DIR --render EXE --wine-run tools/wine-run --work DIR
"""
import base64
import concurrent.futures
import json
import os
import re
import struct
import sys
import unittest

import numpy as np

import web_support
from web_support import Driven, chromium, pcm16_values, read_wav, render_tool, write_pcm16

ARGS = None
RATE = 48000


def pcm16(seed, frames, scale):
    return (np.random.default_rng(seed).uniform(-scale, scale, frames) * 32768).astype("<i2")


def levels_of(text):
    """[(peak, over)] for Out Left and Out Right, from the levels the page shows after a render."""
    found = re.findall(r"(Out Left|Out Right): peak ([0-9.e+-]+|NaN|Infinity) \([^)]*\), "
                       r"(none|[0-9,]+ of [0-9,]+ samples) over full scale", text)
    return [(float(peak), 0 if over == "none" else int(over.split(" of ")[0].replace(",", "")))
            for _name, peak, over in found]


class UseTest(Driven, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARGS.work, exist_ok=True)
        cls.files = {}
        # (name, frames, scale): two plain files of other lengths, and one at full scale.
        for k, (name, frames, scale) in enumerate([("first", 20000, 0.4), ("second", 31234, 0.7), ("full", 6000, 1.0)]):
            path = os.path.join(ARGS.work, name + ".wav")
            samples = pcm16(k, frames, scale)
            if name == "full":
                samples[:2] = [32767, -32768]
            write_pcm16(path, [samples], RATE)
            cls.files[name] = (path, pcm16_values(samples))
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=3)
        # What the page renders at its defaults but for Amount 0.3 and Oversampling 2x.
        cls.references = {name: pool.submit(render_tool, ARGS, name, cls.files[name][0], 0.3, 0.0, "0dB", 2)
                          for name in ("first", "second")}
        cls.blended = pool.submit(render_tool, ARGS, "blended", cls.files["second"][0], -0.6, 4.0, "0dB", 4,
                                  ["--mix", "40", "--auto-gain"])
        pool.shutdown(wait=False)
        cls.mp3 = os.path.join(ARGS.work, "song.wav")
        with open(cls.mp3, "wb") as f:
            f.write(b"ID3\x04\x00\x00\x00\x00\x00\x00" + bytes(range(256)) * 8)
        # A header that promises 3 s, data for 0.17 s; and a file of no samples at all.
        cls.cut = os.path.join(ARGS.work, "cut.wav")
        held = pcm16(5, int(0.17 * RATE), 0.5)
        fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
        with open(cls.cut, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + 3 * RATE * 2) + b"WAVEfmt " + struct.pack("<I", 16) + fmt
                    + b"data" + struct.pack("<I", 3 * RATE * 2) + held.tobytes())
        cls.cut_frames = len(held)
        cls.empty = os.path.join(ARGS.work, "empty.wav")
        write_pcm16(cls.empty, [np.zeros(0, dtype="<i2")], RATE)
        cls.start_browser(ARGS.page, ["--autoplay-policy=no-user-gesture-required"])

    @classmethod
    def tearDownClass(cls):
        cls.stop_browser()

    def setUp(self):
        """Each test on a fresh page at the default settings: none kept from the test before."""
        self.page.open(self.origin + "/index.html")
        self.page.evaluate("localStorage.clear()")
        self.page.open(self.origin + "/index.html")

    def tearDown(self):
        self.page.send("Emulation.clearDeviceMetricsOverride")
        self.assertEqual(self.page.problems(self.origin), [])

    def download(self):
        """The render's download, once the page shows its link: (rate, [left, right])."""
        self.wait_until("!document.getElementById('download').hidden")
        return read_wav(self.bytes_at("document.getElementById('download').href"))

    def render_and_wait(self):
        self.page.evaluate("document.getElementById('status').textContent = ''; document.getElementById('render').click()")
        self.wait_until("document.getElementById('status').textContent.startsWith('Rendered')"
                        " || document.getElementById('status').textContent.startsWith('The render failed')")

    def test_render_pressed_in_the_file_input_s_own_change_event_takes_that_file(self):
        self.set_controls(amount="0.3", oversample="2")
        # A listener of the test's own, after the page's: Render before the file is read.
        self.page.evaluate("document.getElementById('file').addEventListener('change', () => {"
                           " document.getElementById('download').hidden = true;"
                           " document.getElementById('render').click(); })")
        for name in ("first", "second"):
            with self.subTest(name):
                self.give_file(self.files[name][0])
                rate, (left, right) = self.download()
                _rate, (tool_left, tool_right) = self.references[name].result()
                self.assertEqual(rate, RATE)
                self.assertSameBits(left, tool_left, name + " Out Left")
                self.assertSameBits(right, tool_right, name + " Out Right")
                self.assertIn(name + ": Amount 0.30", self.text("status"))

    def test_of_two_files_picked_at_once_the_last_is_taken(self):
        """A long file, then at once a short one: the long one's read ends last, and must not
        take the short one's place."""
        big = os.path.join(ARGS.work, "big.wav")
        write_pcm16(big, [np.tile(pcm16(9, RATE, 0.5), 600)], RATE)
        self.set_controls(amount="0.3", oversample="2")
        self.give_file(big)
        self.give_file(self.files["first"][0])
        self.render_and_wait()
        _rate, (left, _right) = self.download()
        self.assertSameBits(left, self.references["first"].result()[1][0], "Out Left of the file picked last")
        self.assertTrue(self.text("file-info").startswith("first.wav"), self.text("file-info"))
        os.remove(big)

    def test_mix_and_auto_gain_reach_the_render(self):
        self.set_controls(amount="-0.6", gain="4", oversample="4", mix="40")
        self.set_controls(**{"auto-gain": True})
        self.give_file(self.files["second"][0])
        self.render_and_wait()
        self.assertIn("Mix 40 %, Auto gain", self.text("status"))
        _rate, (left, right) = self.download()
        _rate, (tool_left, tool_right) = self.blended.result()
        self.assertSameBits(left, tool_left, "blended Out Left")
        self.assertSameBits(right, tool_right, "blended Out Right")
        self.assertIn("autogain=1", self.page.evaluate("location.search"))

    def test_a_file_that_cannot_be_read_leaves_the_good_one(self):
        self.set_controls(amount="0.3", oversample="2")
        self.give_file(self.files["first"][0])
        self.wait_until("document.getElementById('file-info').textContent.startsWith('first.wav: 16-bit PCM')")
        self.give_file(self.mp3)
        self.wait_until("document.getElementById('file-info').textContent.startsWith('song.wav: not a WAV file')")
        self.assertIn("Still using first", self.text("file-info"))
        self.assertTrue(self.page.evaluate("document.querySelector('input[name=source][value=file]').checked"))
        self.render_and_wait()
        _rate, (left, _right) = self.download()
        self.assertSameBits(left, self.references["first"].result()[1][0], "Out Left of the good file")
        self.page.evaluate("document.getElementById('play').click()")
        self.wait_until("document.getElementById('status').textContent.startsWith('Playing first')")
        self.page.evaluate("document.getElementById('play').click()")
        self.wait_until("document.getElementById('status').textContent === 'Stopped.'")
        with self.subTest("with no good file before it"):
            self.page.open(self.origin + "/index.html")
            self.give_file(self.mp3)
            self.wait_until("document.getElementById('file-info').textContent.startsWith('song.wav: not a WAV file')")
            self.assertTrue(self.page.evaluate("document.querySelector('input[name=source][value=sweep]').checked"))

    def test_cut_short_and_empty_files_are_named(self):
        self.give_file(self.cut)
        self.wait_until("document.getElementById('file-info').textContent.startsWith('cut.wav')")
        info = self.text("file-info")
        self.assertIn("cut short", info)
        self.assertIn("3.00 s", info)
        self.assertIn("%.2f s" % (self.cut_frames / RATE), info)
        self.render_and_wait()
        _rate, (left, _right) = self.download()
        self.assertEqual(len(left), self.cut_frames)
        self.give_file(self.empty)
        self.wait_until("document.getElementById('file-info').textContent.startsWith('empty.wav')")
        info = self.text("file-info")
        self.assertIn("holds no samples", info)
        self.assertIn("Still using cut", info)

    def test_a_drop_anywhere_takes_the_file(self):
        """Dropped on the footer, far from the drop box: the page takes the drop (what keeps
        the browser from opening the file in the page's place) and the file."""
        with open(self.files["second"][0], "rb") as f:
            encoded = base64.b64encode(f.read()).decode()
        taken = self.page.evaluate("""(() => {
          const bytes = Uint8Array.from(atob('%s'), c => c.charCodeAt(0));
          const data = new DataTransfer();
          data.items.add(new File([bytes], 'second.wav', {type: 'audio/wav'}));
          const footer = document.querySelector('footer');
          return ['dragenter', 'dragover', 'drop'].map(type => {
            const event = new DragEvent(type, {dataTransfer: data, bubbles: true, cancelable: true});
            footer.dispatchEvent(event);
            return event.defaultPrevented; }); })()""" % encoded)
        self.assertEqual(taken, [True, True, True])
        self.wait_until("document.getElementById('file-info').textContent.startsWith('second.wav: 16-bit PCM')")
        self.assertTrue(self.page.evaluate("document.querySelector('input[name=source][value=file]').checked"))
        self.assertFalse(self.page.evaluate("document.body.classList.contains('dragging')"))

    def test_the_levels_after_a_render(self):
        """A full-scale file at Gain +20 dB: each output's peak and samples over full scale, as
        the downloaded samples have them."""
        for gain in ("20", "-6"):
            with self.subTest(gain=gain):
                self.set_controls(gain=gain, amount="0.4")
                self.give_file(self.files["full"][0])
                self.render_and_wait()
                _rate, outputs = self.download()
                shown = levels_of(self.text("render-levels"))
                self.assertEqual(len(shown), 2, self.text("render-levels"))
                for (peak, over), samples in zip(shown, outputs):
                    magnitude = np.abs(samples.astype(np.float64))
                    self.assertAlmostEqual(peak, magnitude.max(), delta=magnitude.max() * 5e-4)
                    self.assertEqual(over, int(np.count_nonzero(magnitude > 1)))
                if gain == "20":
                    self.assertGreater(shown[0][1], 0, "a file at full scale and +20 dB must go over")
        for amount in (0.999, 1):  # over full scale; not a number
            with self.subTest("render()'s own", amount=amount):
                got = self.page.evaluate("""window.ombrelune.render(Float32Array.of(0.5, -1, 0.99, 0.2, -0.7),
                  {amount: %r, gainDb: 12}).then(r => JSON.stringify({peak: r.peak, over: r.over, nan: r.nan,
                  left: [...r.left].map(String), right: [...r.right].map(String)}))""" % amount)
                got = json.loads(got)
                for k, side in enumerate(("left", "right")):
                    samples = np.array([float(v) for v in got[side]])
                    finite = np.abs(samples[~np.isnan(samples)])
                    self.assertEqual(got["nan"][k], int(np.count_nonzero(np.isnan(samples))))
                    self.assertEqual(got["over"][k], int(np.count_nonzero(finite > 1)))
                    self.assertEqual(got["peak"][k], float(finite.max()) if len(finite) else 0.0)

    def test_meters_while_playing(self):
        meter = "document.getElementById('meter-%s')"
        # The quiet one first: the loud one's glide down would go over on the next Play.
        for gain, over in (("-40", False), ("20", True)):
            with self.subTest(gain=gain):
                self.set_controls(gain=gain, amount="0.5")
                self.page.evaluate("document.getElementById('play').click()")
                self.wait_until("document.getElementById('status').textContent.startsWith('Playing the test sweep')")
                for side in ("left", "right"):
                    self.wait_until("Number(%s.getAttribute('aria-valuenow')) > -60" % (meter % side))
                    if over:
                        self.wait_until("%s.dataset.over === 'true'" % (meter % side))
                        self.assertIn("OVER", self.text("meter-%s-text" % side))
                        self.assertFalse(self.page.evaluate("%s.querySelector('.over').hidden" % (meter % side)))
                    else:
                        self.assertEqual(self.page.evaluate("%s.dataset.over" % (meter % side)), "false")
                        # The sweep's 0.5 at -40 dB stays far below full scale.
                        self.assertLess(float(self.page.evaluate("%s.getAttribute('aria-valuenow')" % (meter % side))), -30)
                self.page.evaluate("document.getElementById('play').click()")
                self.wait_until("document.getElementById('status').textContent === 'Stopped.'")
                self.assertEqual(self.page.evaluate("window.ombrelune.page.live.context.state"), "suspended",
                                 "the DAW form keeps running after Stop")

    def test_listen_routes_one_output_or_both(self):
        """The page's routing in an OfflineAudioContext: a stereo source of two other signals,
        to both speakers as they are, or one of them in both."""
        got = json.loads(self.page.evaluate("""(async () => {
          const { route } = await import('./listen.js');
          const out = {};
          for (const which of ['both', 'left', 'right']) {
            const context = new OfflineAudioContext(2, 256, 48000);
            const buffer = new AudioBuffer({length: 256, sampleRate: 48000, numberOfChannels: 2});
            buffer.copyToChannel(Float32Array.from({length: 256}, (_, i) => (i % 7) / 8), 0);
            buffer.copyToChannel(Float32Array.from({length: 256}, (_, i) => -(i % 5) / 8), 1);
            const source = new AudioBufferSourceNode(context, {buffer});
            const splitter = new ChannelSplitterNode(context, {numberOfOutputs: 2});
            const merger = new ChannelMergerNode(context, {numberOfInputs: 2});
            source.connect(splitter);
            route(splitter, merger, 'both');
            route(splitter, merger, which);
            merger.connect(context.destination);
            source.start();
            const done = await context.startRendering();
            out[which] = [[...done.getChannelData(0)], [...done.getChannelData(1)]];
          }
          return JSON.stringify(out); })()"""))
        left = [(i % 7) / 8 for i in range(256)]
        right = [-(i % 5) / 8 for i in range(256)]
        for which, expected in (("both", [left, right]), ("left", [left, left]), ("right", [right, right])):
            with self.subTest(which):
                np.testing.assert_array_equal(np.array(got[which]), np.array(expected, dtype=np.float32))

    def test_render_takes_the_daw_form_s_ranges_on_request(self):
        x = "Float32Array.of(0.5, -0.9, 0.25, 1, -1, 0.01)"
        same = self.page.evaluate("""(async () => {
          const b = %s;
          const held = await window.ombrelune.render(%s, {amount: 1.5, gainDb: 1000, ranges: 'daw-form'});
          const edge = await window.ombrelune.render(%s, {amount: Math.fround(0.99), gainDb: 20});
          const low = await window.ombrelune.render(%s, {amount: -3, gainDb: -100, ranges: 'daw-form'});
          const lowEdge = await window.ombrelune.render(%s, {amount: -Math.fround(0.99), gainDb: -40});
          return [b(held.left) === b(edge.left), b(held.right) === b(edge.right),
                  b(low.left) === b(lowEdge.left), held.nan[0] + held.nan[1]]; })()""" % (chromium.JS_BYTES, x, x, x, x))
        self.assertEqual(same, [True, True, True, 0])
        # The render tool's own ranges stay the default: Amount 1 is no longer a curve.
        self.assertGreater(self.page.evaluate("window.ombrelune.render(%s, {amount: 1}).then(r => r.nan[0])" % x), 0)
        with self.assertRaises(chromium.PageError):
            self.page.evaluate("window.ombrelune.render(%s, {ranges: 'wide'})" % x)

    def test_settings_stay_and_travel_in_the_address(self):
        self.page.open(self.origin + "/index.html?amount=0.6&mode=-6dB")
        self.assertEqual(self.page.evaluate("document.getElementById('amount').value"), "0.6")
        self.assertEqual(self.page.evaluate("document.getElementById('mode').value"), "-6dB")
        self.assertEqual(self.page.evaluate("document.getElementById('amount-value').value"), "0.60")
        self.set_controls(gain="-3", invert=True)
        search = dict(p.split("=") for p in self.page.evaluate("location.search").lstrip("?").split("&"))
        self.assertEqual(search, {"amount": "0.6", "gain": "-3", "mode": "-6dB", "invert": "1"})
        self.assertEqual(self.page.evaluate("new URL(document.getElementById('share').href).search"),
                         self.page.evaluate("location.search"))
        self.page.open(self.origin + "/index.html")
        kept = self.page.evaluate("['amount', 'gain', 'mode', 'oversample'].map(id => document.getElementById(id).value)"
                                  ".concat([document.getElementById('invert').checked])")
        self.assertEqual(kept, ["0.6", "-3", "-6dB", "1", True])
        self.page.evaluate("document.getElementById('reset').click()")
        self.assertEqual(self.page.evaluate("location.search"), "")
        self.page.open(self.origin + "/index.html")
        self.assertEqual(self.page.evaluate("document.getElementById('amount').value"), "0")
        self.assertFalse(self.page.evaluate("document.getElementById('invert').checked"))
        with self.subTest("a link's settings kept"):
            self.page.open(self.origin + "/index.html?oversample=8")
            self.page.open(self.origin + "/index.html")
            self.assertEqual(self.page.evaluate("document.getElementById('oversample').value"), "8")
            self.assertEqual(self.page.evaluate("location.search"), "?oversample=8")
        with self.subTest("values that do not fit"):
            self.page.open(self.origin + "/index.html?gain=loud&amount=5&oversample=4")
            self.assertEqual(self.page.evaluate("document.getElementById('oversample').value"), "4")
            self.assertEqual(self.page.evaluate("document.getElementById('gain').value"), "0")
            for refused in ("gain=loud", "amount=5"):
                self.assertIn(refused, self.text("status"))

    def test_a_render_needs_none_of_the_page_s_timers(self):
        """A hidden tab runs timers about once a second: the render must not wait on them."""
        self.page.evaluate("window.setTimeout = () => 0; window.setInterval = () => 0;")
        frames = self.page.evaluate("window.ombrelune.render(new Float32Array(1500000).fill(0.25), {oversample: 2})"
                                    ".then(r => r.left.length)")
        self.assertEqual(frames, 1500000)
        self.assertIn("/render-worker.js", self.requests)

    def test_renders_given_up_halfway_are_let_go_of(self):
        """A write that fails on the second of five pieces, thirty times at 8x: each render the
        worker held is let go of, or the engine's fixed memory would hold no new one."""
        taken = self.page.evaluate("""(async () => {
          const x = new Float32Array(5 * window.ombrelune.PIECE).fill(0.25);
          let refused = 0;
          for (let k = 0; k < 30; ++k) {
            let writes = 0;
            try { await window.ombrelune.renderTo(async () => { if (++writes === 3) throw new Error('full'); }, x, {oversample: 8}); }
            catch (error) { if (error.message !== 'full') throw error; ++refused; }
          }
          return [refused, (await window.ombrelune.render(x, {oversample: 8})).left.length === x.length]; })()""")
        self.assertEqual(taken, [30, True])

    def test_render_into_a_picked_file(self):
        """The save dialog stood in for by a file in the page's storage; then a dialog closed
        without a file, and a file that cannot be written: each said as it is."""
        picked = """window.showSaveFilePicker = async (options) => {
          window.suggested = options.suggestedName;
          return (await navigator.storage.getDirectory()).getFileHandle('picked.wav', {create: true}); };"""
        self.page.evaluate(picked)
        if self.page.evaluate("document.getElementById('render-file').hidden"):
            self.skipTest("this Chromium offers no save dialog (showSaveFilePicker)")
        self.set_controls(amount="0.3", oversample="2")
        self.give_file(self.files["first"][0])
        self.wait_until("document.getElementById('file-info').textContent.startsWith('first.wav')")
        self.page.evaluate("document.getElementById('render-file').click()")
        self.wait_until("document.getElementById('status').textContent.includes('saved in picked.wav')")
        self.assertEqual(self.page.evaluate("window.suggested"), "first-ombrelune-arc2.wav")
        raw = base64.b64decode(self.page.evaluate(
            "navigator.storage.getDirectory().then(d => d.getFileHandle('picked.wav')).then(h => h.getFile())"
            ".then(f => f.arrayBuffer()).then(b => %s(new Uint8Array(b)))" % chromium.JS_BYTES))
        _rate, (left, right) = read_wav(raw)
        _rate, (tool_left, tool_right) = self.references["first"].result()
        self.assertSameBits(left, tool_left, "picked Out Left")
        self.assertSameBits(right, tool_right, "picked Out Right")
        with self.subTest("no file chosen"):
            self.page.evaluate("window.showSaveFilePicker = async () => { throw new DOMException('closed', 'AbortError'); }")
            self.page.evaluate("document.getElementById('render-file').click()")
            self.wait_until("document.getElementById('status').textContent.startsWith('Not rendered')")
        with self.subTest("a file that cannot be written"):
            self.page.evaluate("""window.showSaveFilePicker = async () => ({ name: 'full.wav',
              createWritable: async () => ({ write: async () => { throw new DOMException('no room', 'QuotaExceededError'); },
                close: async () => {}, abort: async () => {} }) })""")
            self.page.evaluate("document.getElementById('render-file').click()")
            self.wait_until("document.getElementById('status').textContent.startsWith('The render failed')")
            self.assertIn("no room", self.text("status"))
            self.assertTrue(self.page.evaluate("document.getElementById('download').hidden"))

    def test_a_browser_without_its_own_storage_renders_into_memory(self):
        """No origin private file system (a private window, say): the WAV is held in memory,
        read back, and offered all the same."""
        script = self.page.send("Page.addScriptToEvaluateOnNewDocument",
                                source="delete StorageManager.prototype.getDirectory;")
        try:
            self.page.open(self.origin + "/index.html")
            self.assertFalse(self.page.evaluate("'getDirectory' in navigator.storage"))
            self.set_controls(amount="0.3", oversample="2")
            self.give_file(self.files["second"][0])
            self.render_and_wait()
            _rate, (left, right) = self.download()
            _rate, (tool_left, tool_right) = self.references["second"].result()
            self.assertSameBits(left, tool_left, "in memory Out Left")
            self.assertSameBits(right, tool_right, "in memory Out Right")
        finally:
            self.page.send("Page.removeScriptToEvaluateOnNewDocument", identifier=script["identifier"])

    def test_a_browser_without_workers_is_told_so(self):
        script = self.page.send("Page.addScriptToEvaluateOnNewDocument", source="delete window.Worker;")
        try:
            self.page.open(self.origin + "/index.html")
            note = self.page.evaluate("(() => { const n = document.getElementById('lacks');"
                                      " return n.hidden ? null : n.textContent; })()")
            self.assertIsNotNone(note, "no word of what the browser lacks")
            self.assertIn("module workers, to render", note)
        finally:
            self.page.send("Page.removeScriptToEvaluateOnNewDocument", identifier=script["identifier"])
        self.page.open(self.origin + "/index.html")
        self.assertTrue(self.page.evaluate("document.getElementById('lacks').hidden"))

    def test_smaller_things(self):
        with self.subTest("at Amount 0 both curves show"):
            self.set_controls(amount="0")
            counts = self.page.evaluate("""(() => {
              const c = document.getElementById('curve');
              const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
              const near = (hex, i) => { const v = parseInt(hex.slice(1), 16);
                return Math.abs(d[i] - (v >> 16)) + Math.abs(d[i + 1] - ((v >> 8) & 255)) + Math.abs(d[i + 2] - (v & 255)) < 60; };
              const s = getComputedStyle(document.documentElement);
              const left = s.getPropertyValue('--left').trim(), right = s.getPropertyValue('--right').trim();
              let l = 0, r = 0;
              for (let i = 0; i < d.length; i += 4) { if (near(left, i)) ++l; if (near(right, i)) ++r; }
              return [l, r]; })()""")
            self.assertGreater(counts[1], 0)
            self.assertGreater(counts[0], counts[1] // 3, "Out Right hides Out Left")
        with self.subTest("Gain in dB to a screen reader"):
            self.set_controls(gain="-6")
            self.assertEqual(self.page.evaluate("document.getElementById('gain').getAttribute('aria-valuetext')"), "-6.0 dB")
        with self.subTest("1280x800: both pictures above the fold, no empty panel"):
            self.page.send("Emulation.setDeviceMetricsOverride", width=1280, height=800, deviceScaleFactor=1, mobile=False)
            boxes = json.loads(self.page.evaluate("""JSON.stringify(['curve', 'spectrum'].map(id => {
              const e = document.getElementById(id), s = e.closest('section');
              return [e.getBoundingClientRect().bottom, s.getBoundingClientRect().bottom,
                      s.lastElementChild.getBoundingClientRect().bottom]; }))"""))
            for (canvas, panel, last), name in zip(boxes, ("curve", "spectrum")):
                self.assertLessEqual(panel, 800, name + " panel below the fold")
                self.assertLess(panel - last, 30, name + " panel with empty space")
        with self.subTest("a value typed beside its slider"):
            for typed, slider, shown in (("-12.34", "-12.3", "-12.3"), ("99", "20", "20.0"), ("loud", "20", "20.0")):
                self.page.evaluate("(() => { const e = document.getElementById('gain-value'); e.value = %r;"
                                   " e.dispatchEvent(new Event('change', {bubbles: true})); })()" % typed)
                self.assertEqual(self.page.evaluate("document.getElementById('gain').value"), slider, typed)
                self.assertEqual(self.page.evaluate("document.getElementById('gain-value').value"), shown, typed)
            self.assertIn("gain=20", self.page.evaluate("location.search"))
        with self.subTest("a phone: sliders across the screen"):
            self.page.send("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=1, mobile=True)
            widths = self.page.evaluate("['amount', 'gain'].map(id => document.getElementById(id).getBoundingClientRect().width)")
            for width in widths:
                self.assertGreaterEqual(width, 300)
            self.assertLessEqual(self.page.evaluate("document.documentElement.scrollWidth"), 390, "wider than the phone")


if __name__ == "__main__":
    web_support.main(sys.modules[__name__], ("--page", "--render", "--wine-run", "--work"))
