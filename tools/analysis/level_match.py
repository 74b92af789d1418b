#!/usr/bin/python3
"""What Auto gain achieves, measured through the built DAW form.

sox's pink noise (-R: the same samples every run), brought to -18 dBFS RMS, goes through the
plugin from a bundle with lv2apply at a table of Amounts, both Modes and each factor, with
Auto gain on; each output's RMS over the Input's is printed in dB. The output Amount makes
louder (Out Left above 0, Out Right below) is the one Auto gain brings back; the other is
left as it is, and its figure says how much quieter the curve makes it.

    tools/analysis/level_match.py BUNDLE              the table and the louder output's worst case
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

from aliasing import URI, read_wav
from float_wav import write_float_wav

AMOUNTS = [-0.95, -0.8, -0.6, -0.4, -0.2, 0.2, 0.4, 0.6, 0.8, 0.95]
RATE = 48000


def pink(work):
    raw = os.path.join(work, "pink-raw.wav")
    subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-e", "float", "-b", "32", raw, "synth", "4", "pinknoise"],
                   check=True, capture_output=True)
    x = read_wav(raw)[:, 0].astype(np.float64)
    x *= 10.0 ** (-18.0 / 20.0) / np.sqrt(np.mean(x * x))
    path = os.path.join(work, "pink.wav")
    write_float_wav(path, x.astype("<f4").tobytes(), 1, RATE)
    return path, x


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("bundle")
    parser.add_argument("--factors", default="1,2,4,8")
    args = parser.parse_args()
    env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(args.bundle)))
    worst = 0.0
    with tempfile.TemporaryDirectory() as work:
        src, x = pink(work)
        rms_in = np.sqrt(np.mean(x * x))
        print("Auto gain on, pink noise at -18 dBFS RMS, 48 kHz: each output's RMS against the Input's, dB")
        print("mode   factor  " + " ".join("%7.2f" % a for a in AMOUNTS))
        for mode in (0, 1):
            for factor in (int(f) for f in args.factors.split(",")):
                rows = {"L": [], "R": []}
                for amount in AMOUNTS:
                    dst = os.path.join(work, "out.wav")
                    subprocess.run(["lv2apply", "-i", src, "-o", dst, "-c", "amount", str(amount), "-c", "mode",
                                    str(mode), "-c", "oversampling", str(factor), "-c", "auto_gain", "1", URI],
                                   check=True, capture_output=True, env=env)
                    y = read_wav(dst).astype(np.float64)
                    for side, column in (("L", 0), ("R", 1)):
                        level = 20 * np.log10(np.sqrt(np.mean(y[:, column] ** 2)) / rms_in)
                        rows[side].append(level)
                        if (side == "L") == (amount > 0):
                            worst = max(worst, abs(level))
                for side in ("L", "R"):
                    print("%-5s  %dx %s  " % ("-6dB" if mode else "0dB", factor, side) +
                          " ".join("%7.2f" % v for v in rows[side]))
    print("the louder output's worst case: %.2f dB from the Input's RMS" % worst)
    return 0


if __name__ == "__main__":
    sys.exit(main())
