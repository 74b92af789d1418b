#!/usr/bin/python3
"""How far the oversampled outputs pass the Gain's full scale.

Oversampled, the outputs are the band-limited curve, whose peaks fall between the curve's
own samples. This runs the plugin from a bundle through lv2apply on full-scale tones (the
mode's whole range: 1 in "0dB", 0.5 in "-6dB") at Gain 0 dB, one file per rate, factor,
mode and Amount holding every tone one after the other, and prints the highest sample of
either output over the mode's full scale, in dB, for each factor and in all; Out Right is
Out Left of the negated Amount, so the Amounts from 0 up cover both signs. Around each
factor's worst tone the search is then refined, every 10 Hz within 500 Hz of it.

With --noise the signals are sox's white and pink noise instead (-R: the same samples at
every run), at each of --volumes, and with --tool the render tool runs them too (its
--oversample, Level 1), beside the DAW form: the worst case per factor of each form.

    tools/analysis/overshoot.py BUNDLE           the worst case per factor and in all
    tools/analysis/overshoot.py BUNDLE --table   and the worst tone for each rate and factor
    tools/analysis/overshoot.py BUNDLE --noise [--tool PATH]   noise, the DAW form (and the tool)
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

from aliasing import URI, read_wav
from float_wav import write_float_wav

SETTLE = 2048  # past the smoothing and the filters' onset at each tone's start
HOLD = 12000   # samples measured per tone
DRIFT = 2.0    # Hz each tone sits above its nominal one, so that over HOLD samples it moves
               # through every phase against the sample grid, not the few a tone at a
               # simple fraction of the rate meets (15 kHz at 48 kHz meets 16)


def tones_for(rate):
    """From 20 Hz to 20 kHz (or just below half the rate), a sixth of an octave apart, and
    every 500 Hz from 5 kHz up, where the filters' ripple and the harmonics lie."""
    top = min(20000.0, 0.45 * rate)
    log = 20.0 * 2.0 ** (np.arange(0, 61) / 6.0)
    return np.unique(np.concatenate([log[log <= top], np.arange(5000.0, top + 1.0, 500.0)]))


def render(bundle, rate, tones, amount, factor, mode, work):
    """Each tone's measured samples of both outputs, as a list of (frames, 2) arrays."""
    scale = 0.5 if mode else 1.0
    n = SETTLE + HOLD
    t = np.arange(n)
    x = np.concatenate([scale * np.sin(2 * np.pi * (f + DRIFT) * t / rate) for f in tones]).astype("<f4")
    src, dst = os.path.join(work, "in.wav"), os.path.join(work, "out.wav")
    write_float_wav(src, x.tobytes(), 1, rate)
    env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(bundle)))
    subprocess.run(["lv2apply", "-i", src, "-o", dst, "-c", "amount", str(amount), "-c", "oversampling", str(factor),
                    "-c", "mode", str(mode), "-c", "gain", "0", URI], check=True, env=env, capture_output=True)
    y = read_wav(dst)
    return [y[k * n + SETTLE:(k + 1) * n] for k in range(len(tones))], scale


NOISE_SECONDS = 2
NOISES = ("whitenoise", "pinknoise")


def noise(kind, volume, rate, path):
    """sox's noise of that kind and volume, NOISE_SECONDS long, the same at every run."""
    subprocess.run(["sox", "-R", "-n", "-r", str(rate), "-e", "float", "-b", "32", path, "synth", str(NOISE_SECONDS),
                    kind, "vol", str(volume)], check=True, capture_output=True)


def run_form(form, src, dst, amount, factor, mode, bundle, tool):
    """The DAW form through lv2apply, or the render tool, on src into dst."""
    if form == "DAW form":
        env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(bundle)))
        subprocess.run(["lv2apply", "-i", src, "-o", dst, "-c", "amount", str(amount), "-c", "oversampling",
                        str(factor), "-c", "mode", str(mode), "-c", "gain", "0", URI],
                       check=True, env=env, capture_output=True)
    else:
        subprocess.run([tool, src, "-o", dst, "-q", "--no-tail", "--amount", str(amount), "--oversample", str(factor),
                        "--mode", "-6dB" if mode else "0dB"], check=True, capture_output=True)
    return read_wav(dst)[SETTLE:]


def noise_main(args, factors):
    """The worst peak over the mode's full scale for each form and factor, over every noise,
    volume, rate, mode and Amount; and as a table, for each form, noise and mode."""
    forms = ["DAW form"] + (["render tool"] if args.tool else [])
    worst = {}  # (form, kind, mode, factor) -> (peak, (volume, rate, amount, side))
    with tempfile.TemporaryDirectory() as work:
        src, dst = os.path.join(work, "in.wav"), os.path.join(work, "out.wav")
        for rate in [int(r) for r in args.rates.split(",")]:
            for kind in NOISES:
                for volume in [float(v) for v in args.volumes.split(",")]:
                    noise(kind, volume, rate, src)
                    for form in forms:
                        for factor in factors:
                            for mode in (0, 1):
                                scale = 0.5 if mode else 1.0
                                for amount in [float(a) for a in args.amounts.split(",")]:
                                    y = np.abs(run_form(form, src, dst, amount, factor, mode, args.bundle, args.tool))
                                    for side, column in (("left", 0), ("right", 1)):
                                        peak = 20 * np.log10(np.max(y[:, column]) / scale)
                                        key = (form, kind, mode, factor)
                                        if peak > worst.get(key, (-np.inf, None))[0]:
                                            worst[key] = (peak, (volume, rate, amount, side))
    print("| Form | Noise | Mode | " + " | ".join(f"{f}x" for f in factors) + " |")
    print("|---|---|---|" + "---:|" * len(factors))
    for form in forms:
        for kind in NOISES:
            for mode in (0, 1):
                cells = []
                for factor in factors:
                    peak, (volume, rate, amount, side) = worst[(form, kind, mode, factor)]
                    cells.append(f"{peak:+.2f} dB (vol {volume:g}, {rate} Hz, Amount {amount}, Out {side})")
                print(f"| {form} | {kind} | {'-6dB' if mode else '0dB'} | " + " | ".join(cells) + " |")
    print()
    for form in forms:
        for factor in factors:
            key = max((k for k in worst if k[0] == form and k[3] == factor), key=lambda k: worst[k][0])
            peak, (volume, rate, amount, side) = worst[key]
            print(f"{form} {factor}x: {peak:+.2f} dB ({key[1]} vol {volume:g} at {rate} Hz, Amount {amount}, "
                  f"{'-6dB' if key[2] else '0dB'}, Out {side})")
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bundle")
    p.add_argument("--factors", default="2,4,8")
    p.add_argument("--rates", default="44100,48000,88200,96000")
    p.add_argument("--amounts", default="0,0.25,0.5,0.75,0.9,0.95,0.99")
    p.add_argument("--table", action="store_true")
    p.add_argument("--noise", action="store_true")
    p.add_argument("--volumes", default="0.45,0.9")
    p.add_argument("--tool")
    args = p.parse_args()
    factors = [int(f) for f in args.factors.split(",")]
    if args.noise:
        return noise_main(args, factors)
    worst = {f: (-np.inf, None) for f in factors}
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for rate in [int(r) for r in args.rates.split(",")]:
            tones = tones_for(rate)
            for factor in factors:
                here = (-np.inf, None)
                for mode in (0, 1):
                    for amount in [float(a) for a in args.amounts.split(",")]:
                        parts, scale = render(args.bundle, rate, tones, amount, factor, mode, work)
                        for f, y in zip(tones, parts):
                            peak = 20 * np.log10(np.max(np.abs(y)) / scale)
                            case = (rate, f, amount, "-6dB" if mode else "0dB",
                                    "left" if np.max(np.abs(y[:, 0])) >= np.max(np.abs(y[:, 1])) else "right")
                            if peak > here[0]:
                                here = (peak, case)
                rows.append((rate, factor, here))
                if here[0] > worst[factor][0]:
                    worst[factor] = here
        for factor in factors:
            rate, tone, amount, mode, _ = worst[factor][1]
            near = np.arange(tone - 500.0, tone + 501.0, 10.0)
            near = near[(near > 0) & (near <= min(20000.0, 0.45 * rate))]
            parts, scale = render(args.bundle, rate, near, amount, factor, 1 if mode == "-6dB" else 0, work)
            for f, y in zip(near, parts):
                peak = 20 * np.log10(np.max(np.abs(y)) / scale)
                if peak > worst[factor][0]:
                    side = "left" if np.max(np.abs(y[:, 0])) >= np.max(np.abs(y[:, 1])) else "right"
                    worst[factor] = (peak, (rate, f, amount, mode, side))
    if args.table:
        print("| Rate | Factor | Highest peak over full scale | Tone | Amount | Mode | Output |")
        print("|---|---|---:|---|---|---|---|")
        for rate, factor, (peak, case) in rows:
            print(f"| {rate} | {factor}x | {peak:+.2f} dB | {case[1]:g} Hz | {case[2]} | {case[3]} | {case[4]} |")
        print()
    for factor in factors:
        peak, case = worst[factor]
        print(f"{factor}x: {peak:+.2f} dB ({case[1]:g} Hz at {case[0]} Hz, Amount {case[2]}, {case[3]}, Out {case[4]})")
    peak, case = max(worst.values(), key=lambda w: w[0])
    print(f"all: {peak:+.2f} dB ({case[1]:g} Hz at {case[0]} Hz, Amount {case[2]}, {case[3]}, Out {case[4]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
