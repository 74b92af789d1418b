#!/usr/bin/python3
"""Strongest alias below 20 kHz, relative to the fundamental, of the built DAW form.

Runs the plugin from a bundle through lv2apply on full-scale tones and measures each output
with a 4-term Blackman-Harris window over 2^17 samples. Each tone sits on an odd FFT bin, so
its harmonics fall on odd multiples and, folded back at the rate, on bins of their own away
from them: everything outside the window's main lobe of a harmonic is an alias.

    tools/analysis/aliasing.py BUNDLE                 the table, Markdown
    tools/analysis/aliasing.py BUNDLE --check         a few targets, exit status 1 if one fails
    tools/analysis/aliasing.py BUNDLE --plot F.png    the 10 kHz tone's spectrum at 1x and 4x
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

from float_wav import write_float_wav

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


def read_wav(path):
    """A 32-bit float WAV as an array of frames by channels."""
    with open(path, "rb") as f:
        raw = f.read()
    at, channels, data = 12, None, None
    while at + 8 <= len(raw):
        tag, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        if tag == b"fmt ":
            code, channels = struct.unpack("<HH", raw[at + 8:at + 12])
            bits = struct.unpack("<H", raw[at + 22:at + 24])[0]
            if bits != 32 or code not in (3, 0xFFFE):
                raise SystemExit(f"{path}: not 32-bit float")
        elif tag == b"data":
            data = raw[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return np.frombuffer(data, dtype="<f4").astype(np.float64).reshape(-1, channels)


def render(bundle, rate, b, amount, factor, work):
    skip = 8192  # past the smoothing and the filters' onset
    t = np.arange(N + skip)
    x = (np.sin(2 * np.pi * b * t / N) * 0.999).astype(np.float32)
    src, dst = os.path.join(work, "in.wav"), os.path.join(work, "out.wav")
    write_float_wav(src, x.astype("<f4").tobytes(), 1, rate)
    env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(bundle)))
    subprocess.run(["lv2apply", "-i", src, "-o", dst, "-c", "amount", str(amount), "-c", "oversampling",
                    str(factor), URI], check=True, env=env, capture_output=True)
    return read_wav(dst)[skip:skip + N]


def spectrum_of(y):
    return np.abs(np.fft.rfft(y * blackman_harris(N)))


def strongest_alias(y, rate, b):
    spectrum = spectrum_of(y)
    fundamental = spectrum[b - 4:b + 5].max()
    top = int(20000 * N / rate)
    mask = np.ones(top, dtype=bool)
    mask[:5] = False  # DC
    for h in range(1, top // b + 2):
        mask[max(0, h * b - 5):h * b + 6] = False
    return 20 * np.log10(spectrum[:top][mask].max() / fundamental)


# Targets for |Amount| 0.5 at full scale: (factor, tone in Hz, the alias's ceiling in dB),
# at both rates and on both outputs.
TARGETS = [(4, 10000, -50.0), (4, 5000, -65.0), (4, 1000, -105.0), (8, 10000, -68.0)]


def check(bundle):
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for rate in (44100, 48000):
            for factor, freq, ceiling in TARGETS:
                b = tone_bin(rate, freq)
                for amount in (0.5, -0.5):
                    y = render(bundle, rate, b, amount, factor, work)
                    for side, name in ((0, "left"), (1, "right")):
                        level = strongest_alias(y[:, side], rate, b)
                        ok = level <= ceiling
                        failed += not ok
                        print(f"{'ok ' if ok else 'FAIL'} {factor}x {freq / 1000:g} kHz at {rate} Hz, Amount {amount}, "
                              f"{name}: {level:.1f} dB (target {ceiling:.0f} dB)")
    return 1 if failed else 0


def plot(bundle, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    rate, amount = 48000, 0.5
    b = tone_bin(rate, 10000)
    freqs = np.arange(N // 2 + 1) * rate / N / 1000
    fig, axes = plt.subplots(2, 1, figsize=(8, 5.5), sharex=True)
    with tempfile.TemporaryDirectory() as work:
        for ax, factor in zip(axes, (1, 4)):
            y = render(bundle, rate, b, amount, factor, work)
            s = spectrum_of(y[:, 0])
            db = 20 * np.log10(np.maximum(s / s[b - 4:b + 5].max(), 1e-12))
            # The highest of every 16 bins: every peak stays, in a picture of modest size.
            group = 16
            count = len(db) // group
            ax.plot(freqs[:count * group:group], db[:count * group].reshape(count, group).max(axis=1), lw=0.6,
                    color="#1f4e79")
            alias = strongest_alias(y[:, 0], rate, b)
            ax.set_title(f"{factor}x: strongest alias below 20 kHz {alias:.0f} dB", fontsize=10)
            ax.set_ylim(-160, 5)
            ax.set_ylabel("dB re. the tone")
            ax.grid(alpha=0.3)
    axes[1].set_xlabel("kHz")
    axes[1].set_xlim(0, rate / 2000)
    fig.suptitle(f"Out Left, 10 kHz tone at full scale, Amount {amount}, {rate} Hz")
    fig.tight_layout()
    fig.savefig(path, dpi=100, metadata={"Software": None} if path.endswith(".png") else {"Date": None})
    print(f"wrote {path}")
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bundle")
    p.add_argument("--factors", default="1,2,4,8")
    p.add_argument("--rates", default="44100,48000")
    p.add_argument("--tones", default="1000,5000,10000")
    p.add_argument("--amounts", default="0.5,0.9")
    p.add_argument("--check", action="store_true")
    p.add_argument("--plot")
    args = p.parse_args()
    if args.check:
        return check(args.bundle)
    if args.plot:
        return plot(args.bundle, args.plot)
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
