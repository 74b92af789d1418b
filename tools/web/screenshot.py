#!/usr/bin/python3
"""The README's pictures of the web page: the page in headless Chromium playing its test
sweep at Amount 0.6, at a desktop's width and at a phone's.

    tools/web/screenshot.py [PAGE_DIR] [OUT_DIR]   (defaults: dist/web, docs)
"""
import os
import sys
import time

import chromium

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
page = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "dist", "web")
out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "docs")

SHOTS = [("web-page.png", 1280, 800, False), ("web-page-phone.png", 390, 844, True)]

with chromium.serve(page) as (origin, _requests):
    for name, width, height, mobile in SHOTS:
        with chromium.Chromium(width, height, ["--autoplay-policy=no-user-gesture-required"]) as c:
            c.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                   mobile=mobile)
            c.open(origin + "/index.html")
            c.evaluate("""(() => { const a = document.getElementById('amount'); a.value = '0.6';
              a.dispatchEvent(new Event('input', {bubbles: true}));
              document.getElementById('play').click(); })()""")
            time.sleep(1.5)  # the sweep into its louder part, the spectrum settled
            c.evaluate("document.activeElement.blur()")
            path = os.path.join(out, name)
            c.screenshot(path, width, height, mobile=mobile)
            problems = c.problems(origin)
            if problems:
                sys.exit("the page went wrong: %s" % problems)
            print(path)
