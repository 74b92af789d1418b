#!/usr/bin/python3
"""Strongest alias below 20 kHz, relative to the fundamental, of the built DAW form.

Runs the plugin from a bundle through lv2apply on full-scale tones and measures each output
with a 4-term Blackman-Harris window over 2^17 samples. Each tone sits on an FFT bin whose
harmonics, folded back, land on bins of their own, away from the harmonics proper:
everything above the window's main lobe that is not a harmonic of the tone is an alias.

    tools/analysis/aliasing.py BUNDLE [--factors 1,2,4,8] [--plot FILE.svg]
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
import soundfile

N = 1 << 17
URI = "https://ombrelune.example.org/plugins/arc2-daw"


def tone_bin(rate, freq):
    """The odd bin nearest freq, so that aliases of its harmonics fall between them."""
    b = int(round(freq * N / rate))
    return b if b % 2 else b + 1


def blackman_harris(n):
    a = [0.35875, 0.48829, 0.14128, 0.01168]
    x = 2 * np.pi * np.arange(n) / n
    return a[0] - a[1] * np.cos(x) + a[2] * np.cos(2 * x) - a[3] * np.cos(3 * x)


def render(bundle, rate, b, amount, factor, work):
    skip = 8192  # past the smoothing and the filters' onset
    t = np.arange(N + skip)
    x = (np.sin(2 * np.pi * b * t / N) * 0.999).astype(np.float32)
    src, dst = os.path.join(work, "in.wav"), os.path.join(work, "out.wav")
    soundfile.write(src, x, rate, subtype="FLOAT")
    env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(bundle)))
    subprocess.run(["lv2apply", "-i", src, "-o", dst, "-c", "amount", str(amount), "-c", "oversampling",
                    str(factor), URI], check=True, env=env, capture_output=True)
    y, _ = soundfile.read(dst, dtype="float64", always_2d=True)
    return y[skip:skip + N]


def strongest_alias(y, rate, b):
    spectrum = np.abs(np.fft.rfft(y * blackman_harris(N)))
    fundamental = spectrum[b - 4:b + 5].max()
    top = int(20000 * N / rate)
    mask = np.ones(top, dtype=bool)
    mask[:5] = False  # DC
    for h in range(1, top // b + 2):
        mask[max(0, h * b - 5):h * b + 6] = False
    return 20 * np.log10(spectrum[:top][mask].max() / fundamental)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bundle")
    p.add_argument("--factors", default="1,2,4,8")
    p.add_argument("--rates", default="44100,48000")
    p.add_argument("--tones", default="1000,5000,10000")
    p.add_argument("--amounts", default="0.5,0.9")
    args = p.parse_args()
    factors = [int(f) for f in args.factors.split(",")]
    print("| Rate | Tone | Amount | Output | " + " | ".join(f"{f}x" for f in factors) + " |")
    print("|---|---|---|---|" + "---:|" * len(factors))
    with tempfile.TemporaryDirectory() as work:
        for rate in [int(r) for r in args.rates.split(",")]:
            for freq in [float(f) for f in args.tones.split(",")]:
                b = tone_bin(rate, freq)
                for amount in [float(a) for a in args.amounts.split(",")]:
                    rows = {0: [], 1: []}
                    for factor in factors:
                        y = render(args.bundle, rate, b, amount, factor, work)
                        for side in (0, 1):
                            rows[side].append(strongest_alias(y[:, side], rate, b))
                    for side, name in ((0, "left"), (1, "right")):
                        cells = " | ".join(f"{v:.1f}" for v in rows[side])
                        print(f"| {rate} | {freq / 1000:g} kHz | {amount} | {name} | {cells} |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
