"""The DAW form's window in jalv.gtk3 (JACK's dummy backend, an Xvfb of its own), as a
person meets it: jalv opens the plugin with its window, whose screenshot shows both curves
where the plain formula puts them; Amount dragged in the window moves the curve and the
plugin's Amount port (the sine's outputs through the plugin follow it, and the peaks jalv
prints); the sine moves the meters and puts the operating point on each curve; a click on
Oversampling reaches the plugin, whose new latency the window shows.

    python3 jalv_ui_test.py --lv2-path DIR --feeder EXE --grab EXE --layout EXE --work DIR
"""
import argparse
import math
import os
import struct
import sys
import unittest

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "ui"))
from session import RATE, Session, wait_for  # noqa: E402

ARGS = None
SILENCE = RATE // 2
SINE_LENGTH = 4 * RATE
AMPLITUDE = 0.5
OPENED_AT = RATE // 4  # in the silence
DRAG_UNITS = 50        # to the right, at scale 1


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def stream():
    sine = [f32(AMPLITUDE * math.sin(2 * math.pi * 441 * i / RATE)) for i in range(SINE_LENGTH)]
    return [0.0] * SILENCE + sine


def curve(x, amount, gain=1.0):
    """Both outputs in double, as the plain reference computes them."""
    k_left = 2.0 * amount / (1.0 - amount)
    k_right = -2.0 * amount / (amount + 1.0)
    return ((k_left + 1.0) * x / (k_left * abs(x) + 1.0) * gain, (k_right + 1.0) * x / (k_right * abs(x) + 1.0) * gain)


class Shot:
    """A screenshot of the window and the view's layout, to look up points of the plot."""

    def __init__(self, path, layout):
        self.image = Image.open(path).convert("RGB")
        self.layout = layout
        self.sx = self.image.width / layout["size"][0]
        self.sy = self.image.height / layout["size"][1]

    def pixel(self, x, y):
        return self.image.getpixel((int(x * self.sx), int(y * self.sy)))

    def near(self, x, y, colour, radius=2.0):
        want = [round(c * 255) for c in colour]
        steps = int(radius * 2 * self.sx) + 1
        for i in range(steps + 1):
            for j in range(steps + 1):
                dx, dy = -radius + 2 * radius * i / steps, -radius + 2 * radius * j / steps
                got = self.pixel(x + dx, y + dy)
                if all(abs(g - w) <= 20 for g, w in zip(got, want)):
                    return True
        return False

    def plot_point(self, x, y):
        px, py, w, h = self.layout["plot"]
        return px + (x + 1) / 2 * w, py + (1 - y) / 2 * h


class InJalvGtk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        tools = {"feeder": ARGS.feeder, "grab": ARGS.grab, "layout": ARGS.layout}
        cls.samples = stream()
        cls.session = Session(ARGS.work, ARGS.lv2_path, tools, cls.samples, [OPENED_AT])
        try:
            s = cls.session
            s.play()
            s.reached(OPENED_AT)
            cls.opened = Shot(s.grab("opened.png"), s.layout)
            s.drag("amount", DRAG_UNITS)
            cls.amount = f32(DRAG_UNITS * 1.98 / s.layout["drag_span"])
            # The sine through the plugin at the dragged Amount: jalv prints the peaks.
            left_db = 20 * math.log10(curve(AMPLITUDE, cls.amount)[0])
            wait_for("jalv to print the peaks of the sine at the dragged Amount", 60,
                     lambda: abs((s.last_value("peak_left") or -90) - left_db) < 0.05)
            cls.playing = Shot(s.grab("playing.png"), s.layout)
            cls.console_playing = s.console()
            cls.left, cls.right = s.finish()
            # Oversampling 4x, clicked on its box's third quarter.
            s.click("oversampling", 0.6)
            # jalv prints no latency; the window shows it, below the meters.
            cls.oversampled = wait_for("the window to show a new latency", 30,
                                       lambda: cls.latency_changed(Shot(s.grab("oversampled.png"), s.layout)))
            # The keyboard, once Gain is clicked: three steps up.
            s.click("gain")
            s.xdotool("key", "Up", "Up", "Up")
            cls.typed = wait_for("the window to show the new Gain", 30,
                                 lambda: cls.gain_changed(Shot(s.grab("typed.png"), s.layout)))
        finally:
            cls.session.close()

    @classmethod
    def latency_text(cls, shot):
        """The pixels of the latency's line of text."""
        x, y, w, h = shot.layout["meters"][0]
        box = [int(v) for v in ((x - 6) * shot.sx, (y + h + 48) * shot.sy, (x + 160) * shot.sx, (y + h + 62) * shot.sy)]
        return shot.image.crop(box).tobytes()

    @classmethod
    def latency_changed(cls, shot):
        return shot if cls.latency_text(shot) != cls.latency_text(cls.opened) else None

    @classmethod
    def gain_text(cls, shot):
        """The pixels of the Gain box's value."""
        x, y, w, h = shot.layout["controls"]["gain"]
        box = [int(v) for v in (x * shot.sx, (y + 20) * shot.sy, (x + w) * shot.sx, (y + 38) * shot.sy)]
        return shot.image.crop(box).tobytes()

    @classmethod
    def gain_changed(cls, shot):
        return shot if cls.gain_text(shot) != cls.gain_text(cls.oversampled) else None

    def check_curves(self, shot, amount):
        for x in (-0.8, -0.45, -0.2, 0.3, 0.65, 0.9):
            left, right = curve(x, amount)
            with self.subTest(x=x, amount=amount):
                self.assertTrue(shot.near(*shot.plot_point(x, left), shot.layout["left"]), "Out Left")
                if abs(left - right) * shot.layout["plot"][3] / 2 > 4:
                    self.assertTrue(shot.near(*shot.plot_point(x, right), shot.layout["right"]), "Out Right")

    def test_the_window_opens_with_the_curve_of_the_plugins_settings(self):
        self.check_curves(self.opened, 0.0)
        # At Amount 0 both outputs are the Input: nothing where a bent curve would be.
        left, _ = curve(0.3, 0.5)
        self.assertFalse(self.opened.near(*self.opened.plot_point(0.3, left), self.opened.layout["left"], 1.0))

    def test_amount_dragged_in_the_window_moves_the_curve_and_the_plugins_port(self):
        self.check_curves(self.playing, self.amount)
        self.assertFalse(self.playing.near(*self.playing.plot_point(0.3, 0.3), self.playing.layout["left"], 1.0))
        # The plugin's outputs: the sine through the curve at the dragged Amount, to the
        # float, over its last second (long after the drag and its 5 ms ramp).
        self.assertEqual(len(self.left), len(self.samples))
        for number, channel in enumerate((self.left, self.right)):
            worst = max(abs(channel[i] - curve(self.samples[i], self.amount)[number])
                        for i in range(len(self.samples) - RATE, len(self.samples)))
            self.assertLess(worst, 1e-6, "output %d" % number)

    def test_the_sine_moves_the_meters_and_the_operating_point(self):
        s = self.playing
        input_db = 20 * math.log10(AMPLITUDE)
        self.assertIn("peak_input = %f" % -90.0, self.console_playing)  # silence first
        self.assertAlmostEqual(float(self.console_playing.rsplit("peak_input = ", 1)[1].split()[0]), input_db, 1)
        low, high = s.layout["meter_db"]
        for meter, db in ((0, input_db), (1, 20 * math.log10(curve(AMPLITUDE, self.amount)[0])),
                          (2, 20 * math.log10(curve(AMPLITUDE, self.amount)[1]))):
            x, y, w, h = s.layout["meters"][meter]
            level = lambda d: y + h * (1 - (d - low) / (high - low))  # noqa: E731
            with self.subTest(meter=meter):
                green = (0.25, 0.78, 0.35)
                self.assertTrue(s.near(x + w / 2, level(db - 3), green, 0.5), "below the peak")
                self.assertFalse(s.near(x + w / 2, level(db + 3), green, 0.5), "above the peak")
                self.assertFalse(self.opened.near(x + w / 2, level(db - 3), green, 0.5), "before the sine")
        # The dot on each curve at the Input's peak, filled with the curve's colour.
        for number in (0, 1):
            key = ("left", "right")[number]
            point = s.plot_point(AMPLITUDE, curve(AMPLITUDE, self.amount)[number])
            with self.subTest(curve=key):
                self.assertTrue(s.near(*point, s.layout[key], 1.0))
                self.assertTrue(s.near(point[0] + 5, point[1], (1, 1, 1), 1.0), "the dot's rim")

    def test_a_click_on_oversampling_reaches_the_plugin_and_its_latency_is_shown(self):
        # The latency's text changed (setUpClass waited for it) and nothing else there did
        # before: the sine's peaks left it alone.
        self.assertEqual(self.latency_text(self.playing), self.latency_text(self.opened))
        # The chosen quarter of the box lights up.
        x, y, w, h = self.oversampled.layout["controls"]["oversampling"]
        lit = (0.85, 0.6, 0.2)
        bar = y + h - 10
        self.assertTrue(self.oversampled.near(x + 4 + 2.5 * (w - 8) / 4, bar, lit, 1.0))
        self.assertFalse(self.oversampled.near(x + 4 + 0.5 * (w - 8) / 4, bar, lit, 1.0))
        self.assertTrue(self.opened.near(x + 4 + 0.5 * (w - 8) / 4, bar, lit, 1.0))

    def test_the_keyboard_steps_the_control_clicked(self):
        # Gain 1.5 dB up: its text changed (setUpClass waited for it), and the plot's scale
        # with it, to the gain's factor, so that the curve still reaches the top at In 1.
        gain = 10 ** (1.5 / 20)
        s = self.typed
        px, py, w, h = s.layout["plot"]
        top = (px + w - 1, py + 1)
        self.assertTrue(s.near(*top, s.layout["left"], 2.0))
        for x in (-0.6, 0.4):
            self.assertTrue(s.near(px + (x + 1) / 2 * w, py + (1 - curve(x, self.amount, gain)[0] / gain) / 2 * h,
                                   s.layout["left"]), x)


class InJalvGtkOnAHiDpiScreen(unittest.TestCase):
    """GTK at scale 2 and Xft.dpi 192, as a HiDPI desktop sets them: jalv gives the window no
    scale factor, so it takes the X server's, and draws twice as many pixels each way."""

    AMOUNT = -0.6

    @classmethod
    def setUpClass(cls):
        tools = {"feeder": ARGS.feeder, "grab": ARGS.grab, "layout": ARGS.layout}
        cls.session = Session(ARGS.work + "-hidpi", ARGS.lv2_path, tools, [0.0] * RATE, [RATE // 4], scale=2,
                              controls={"amount": cls.AMOUNT})
        try:
            cls.session.play()
            cls.session.reached(RATE // 4)
            cls.size = cls.session.geometry()[2:]
            cls.shot = Shot(cls.session.grab("hidpi.png"), cls.session.layout)
        finally:
            cls.session.close()

    def test_the_window_is_twice_the_size_with_the_curve_in_place(self):
        width, height = self.shot.layout["default"]
        self.assertEqual(self.size, (2 * width, 2 * height))
        self.assertEqual(self.shot.layout["size"], [width, height])
        self.assertEqual((self.shot.sx, self.shot.sy), (2, 2))
        InJalvGtk.check_curves(self, self.shot, self.AMOUNT)
        # The line is drawn at the device's pixels: 2 units wide is 4 pixels, not 2 blurred.
        px, py = self.shot.plot_point(0.5, curve(0.5, self.AMOUNT)[0])
        want = [round(c * 255) for c in self.shot.layout["left"]]
        column = [self.shot.image.getpixel((int(px * 2), int(py * 2) + d)) for d in range(-4, 5)]
        solid = [p for p in column if all(abs(a - b) <= 12 for a, b in zip(p, want))]
        self.assertGreaterEqual(len(solid), 3, column)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--lv2-path", "--feeder", "--grab", "--layout", "--work"):
        parser.add_argument(option, required=True)
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
