"""Long renders in the web page, in Debian's headless Chromium:
- an hour-long file rendered in a fresh browser's first seconds (when Chromium keeps only
  about 500 MB of blobs in memory) and downloaded through the browser's own download: the
  file on disk holds every sample, against the render tool;
- a 10-minute render at 8x in a background tab, where the page's timers run about once a
  second (here, not at all): it finishes, as it runs in a worker;
- the hour again where the page has no storage of its own, so that the WAV is held in
  memory: it downloads whole, or the page says it failed.

    python3 long_test.py --page DIR --render EXE --wine-run tools/wine-run --work DIR
"""
import os
import shutil
import struct
import sys
import unittest

import numpy as np

import web_support
from web_support import Driven, bits, render_tool, write_pcm16

ARGS = None
RATE = 48000
MINUTES = 60
BLOCK = RATE  # one second, repeated


class LongTest(Driven, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARGS.work, exist_ok=True)
        cls.downloads = os.path.join(ARGS.work, "downloads")
        shutil.rmtree(cls.downloads, ignore_errors=True)
        os.makedirs(cls.downloads)
        # One second of noise, then the same second over and over: at 1x each output sample
        # depends on its Input sample alone, so the long render is the short one's repeats.
        block = (np.random.default_rng(3).uniform(-0.9, 0.9, BLOCK) * 32768).astype("<i2")
        cls.block_wav = os.path.join(ARGS.work, "second.wav")
        write_pcm16(cls.block_wav, [block], RATE)
        cls.repeats = MINUTES * 60
        cls.long_wav = os.path.join(ARGS.work, "hour.wav")
        data_bytes = cls.repeats * BLOCK * 2
        with open(cls.long_wav, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVEfmt " + struct.pack("<I", 16)
                    + struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", data_bytes))
            chunk = np.tile(block, 60).tobytes()
            for _ in range(cls.repeats // 60):
                f.write(chunk)
        cls.reference = render_tool(ARGS, "second", cls.block_wav, 0.5, 6.0, "0dB", 1)
        cls.start_browser(ARGS.page)
        try:
            cls.page.send("Browser.setDownloadBehavior", behavior="allowAndName", downloadPath=cls.downloads,
                          eventsEnabled=True)
        except BaseException:
            cls.stop_browser()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stop_browser()
        shutil.rmtree(cls.downloads, ignore_errors=True)
        os.remove(cls.long_wav)

    def downloaded(self):
        """The page's download link clicked, the download followed to its end: the name of
        the file it wrote, or AssertionError if it did not complete."""
        self.page.evaluate("document.getElementById('download').click()")
        begun = self.page.wait_for("Browser.downloadWillBegin", timeout=60)["params"]
        self.assertEqual(begun["suggestedFilename"], "hour-ombrelune-arc2.wav")
        while True:
            progress = self.page.wait_for("Browser.downloadProgress", timeout=300)["params"]
            if progress["guid"] == begun["guid"] and progress["state"] != "inProgress":
                break
        self.assertEqual(progress["state"], "completed")
        return begun["guid"]

    def test_an_hour_rendered_in_the_first_seconds_downloads_whole(self):
        self.page.open(self.origin + "/index.html")
        self.set_controls(amount="0.5", gain="6", oversample="1")
        self.give_file(self.long_wav)
        self.page.evaluate("document.getElementById('render').click()")
        self.wait_until("document.getElementById('status').textContent.startsWith('Rendered')"
                        " || document.getElementById('status').textContent.startsWith('The render failed')", timeout=300)
        self.assertTrue(self.text("status").startswith("Rendered hour"), self.text("status"))
        path = os.path.join(self.downloads, self.downloaded())
        frames = self.repeats * BLOCK
        self.assertEqual(os.path.getsize(path), 58 + frames * 8)
        with open(path, "rb") as f:
            header = f.read(58)
        self.assertEqual(header[:4] + header[8:16] + header[50:54], b"RIFFWAVEfmt data")
        self.assertEqual(struct.unpack("<HHI", header[20:28]), (3, 2, RATE))
        self.assertEqual(struct.unpack("<I", header[54:58])[0], frames * 8)
        samples = np.memmap(path, dtype="<u4", mode="r", offset=58, shape=(self.repeats, BLOCK, 2))
        _rate, (left, right) = self.reference
        expected = np.stack([bits(left), bits(right)], axis=1)
        wrong = [k for k in range(self.repeats) if not np.array_equal(samples[k], expected)]
        self.assertEqual(wrong, [], "seconds of the download that differ from the render tool's")
        del samples
        os.remove(path)

    def test_c_without_the_page_s_storage_an_hour_downloads_whole_or_is_said_to_fail(self):
        """Held in memory, where Chromium may or may not keep 1.4 GB: either the download is
        whole, or the page says the render failed and offers no link, never a link to a
        download that ends "canceled"."""
        script = self.page.send("Page.addScriptToEvaluateOnNewDocument",
                                source="delete StorageManager.prototype.getDirectory;")
        try:
            self.page.open(self.origin + "/index.html")
            self.set_controls(amount="0.5", gain="6", oversample="1")
            self.give_file(self.long_wav)
            self.page.evaluate("document.getElementById('render').click()")
            self.wait_until("document.getElementById('status').textContent.startsWith('Rendered')"
                            " || document.getElementById('status').textContent.startsWith('The render failed')",
                            timeout=300)
            if self.text("status").startswith("The render failed"):
                self.assertIn("could not be written whole", self.text("status"))
                self.assertTrue(self.page.evaluate("document.getElementById('download').hidden"))
            else:
                path = os.path.join(self.downloads, self.downloaded())
                self.assertEqual(os.path.getsize(path), 58 + self.repeats * BLOCK * 8)
                os.remove(path)
        finally:
            self.page.send("Page.removeScriptToEvaluateOnNewDocument", identifier=script["identifier"])

    def test_b_ten_minutes_at_8x_in_a_background_tab(self):
        self.page.open(self.origin + "/index.html")
        other = self.page.send("Target.createTarget", url="about:blank")["targetId"]
        try:
            if self.page.evaluate("document.visibilityState") != "hidden":
                self.skipTest("this Chromium did not hide the page behind a new tab")
            # The timers gone altogether, so that a render yielding through them never ends;
            # the time allowed is a hang's guard, some forty times what the render takes.
            frames = self.page.evaluate("""(() => {
              window.setTimeout = () => 0;
              const noise = new Float32Array(10 * 60 * 48000);
              let seed = 1;
              for (let i = 0; i < noise.length; ++i) { seed = (seed * 1103515245 + 12345) >>> 0; noise[i] = seed / 4294967296 - 0.5; }
              return window.ombrelune.render(noise, {sampleRate: 48000, oversample: 8, amount: 0.5})
                .then(r => document.visibilityState === 'hidden' ? r.left.length : -1); })()""", timeout=120)
            self.assertEqual(frames, 10 * 60 * 48000)
        finally:
            self.page.send("Target.closeTarget", targetId=other)


if __name__ == "__main__":
    web_support.main(sys.modules[__name__], ("--page", "--render", "--wine-run", "--work"))
