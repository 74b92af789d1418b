#!/usr/bin/env python3
"""Takes the README's pictures of the DAW form's window, as jalv.gtk3 shows it with a sine
playing through the plugin (tools/ui/session.py: Xvfb, a JACK dummy server, jalv.gtk3):
docs/ui-window.png at GTK's scale 1 and docs/ui-window-hidpi.png at scale 2, where jalv
gives the window a scale factor of 2. Needs the lv2 tree built with its tests
(scripts/build.sh lv2), whose bundles, jack_feeder and grab tool it uses.

    tools/ui/screenshot.py [--build build/lv2] [--out docs]
"""
import argparse
import math
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import RATE, Session, wait_for  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SETTINGS = {"amount": 0.55, "gain": -1.5, "oversampling": 4.0}
AMPLITUDE = 0.7


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "lv2"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    tools = {"feeder": os.path.join(build, "tests", "lv2", "hosts", "jack_feeder"),
             "grab": os.path.join(build, "tools", "ui", "ombrelune-x11-grab"),
             "layout": os.path.join(build, "tools", "ui", "ombrelune-ui-layout")}
    for path in tools.values():
        if not os.path.isfile(path):
            sys.exit(path + " is missing: build the lv2 tree first (scripts/build.sh lv2)")
    # A sine that swells, so the held peak stands above the meter.
    stream = [0.0] * (RATE // 10)
    for i in range(6 * RATE):
        swell = 0.6 + 0.4 * math.sin(2 * math.pi * 0.5 * i / RATE)
        stream.append(AMPLITUDE * swell * math.sin(2 * math.pi * 220 * i / RATE))
    os.makedirs(args.out, exist_ok=True)
    for scale, name in ((1, "ui-window.png"), (2, "ui-window-hidpi.png")):
        work = os.path.join(build, "tools", "ui", "screenshot-%d" % scale)
        session = Session(work, os.path.join(build, "dist"), tools, stream, [RATE * 3], scale=scale,
                          controls=SETTINGS)
        try:
            session.play()
            session.reached(RATE * 3)
            wait_for("the meters", 30, lambda: (session.last_value("peak_input") or -90) > -20)
            shot = session.grab(name)
            width, height = session.geometry()[2:]
            shutil.copy(shot, os.path.join(args.out, name))
            print("%s: %dx%d" % (os.path.join(args.out, name), width, height))
        finally:
            session.close()


if __name__ == "__main__":
    main()
