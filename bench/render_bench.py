#!/usr/bin/env python3
"""The render tool beside sox on one hour of 44.1 kHz mono, as `make bench` runs it.

sox's overdrive to stereo 32-bit float is the yardstick: the tool's float output should take
no longer, its 16-bit output no more than 1.2 times its float output. Every program runs on
the core the caller gave (taskset), one after the other, each timing the median of a few
runs taken in turn, so that a slow moment of the machine falls on all of them alike; the
page cache is written back before each run.
  render_bench.py --program ombrelune-render.exe --runner tools/wine-run [--repeats N]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SECONDS = 3600
RATE = 44100


def timed(args):
    """Wall-clock seconds, and the user and system CPU seconds of the run."""
    subprocess.run(["sync"], check=True)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", default=None)
    parser.add_argument("--repeats", type=int, default=3)
    options = parser.parse_args()
    runner = [options.runner] if options.runner else []
    folder = tempfile.mkdtemp(prefix="ombrelune-render-bench-")
    try:
        source = os.path.join(folder, "in.wav")
        subprocess.run(["sox", "-D", "-V1", "-n", "-r", str(RATE), "-c", "1", "-e", "signed-integer", "-b", "16",
                        source, "synth", str(SECONDS), "pinknoise", "vol", "0.5"], check=True)
        out = os.path.join(folder, "out.wav")

        def programs(target):
            tool = runner + [options.program, "-q", source, "--amount", "0.5", "-o", target]
            return [
                ("sox overdrive, stereo 32-bit float", ["sox", "-D", "-V1", source, "-c", "2", "-e", "floating-point",
                                                        "-b", "32", "-t", "wav", target, "overdrive"]),
                ("ombrelune-render, 32-bit float (default)", tool),
                ("ombrelune-render, --bits 16", tool + ["--bits", "16"]),
                ("ombrelune-render, --bits 24", tool + ["--bits", "24"]),
                ("ombrelune-render, --float64", tool + ["--float64"]),
            ]

        if options.runner:
            subprocess.run(runner + [options.program, "--help"], check=True, stdout=subprocess.DEVNULL)
        names = [name for name, _ in programs(out)]
        times = {(name, target): [] for name in names for target in (out, os.devnull)}
        for _ in range(options.repeats):
            for target in (out, os.devnull):
                for name, args in programs(target):
                    if os.path.exists(out):
                        os.remove(out)
                    times[(name, target)].append(timed(args))

        def median(name, target, part=0):
            return statistics.median(t[part] for t in times[(name, target)])

        sox, tool_float = median(names[0], out), median(names[1], out)
        print("The render tool beside sox: one hour of 44.1 kHz mono 16-bit PCM in (%d samples), Amount 0.5;"
              % (SECONDS * RATE))
        print("seconds, median of %d runs taken in turn, on the core given; CPU seconds of the same runs." %
              options.repeats)
        print()
        print("| Program and output | To a file | Runs | User CPU | System CPU | Ratio to sox | "
              "Ratio to the tool's float output | To /dev/null | Its ratio to sox |")
        print("|---|---:|---|---:|---:|---:|---:|---:|---:|")
        for name in names:
            runs = ", ".join("%.2f" % t[0] for t in times[(name, out)])
            print("| %s | %.2f | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |" % (
                name, median(name, out), runs, median(name, out, 1), median(name, out, 2), median(name, out) / sox,
                median(name, out) / tool_float, median(name, os.devnull),
                median(name, os.devnull) / median(names[0], os.devnull)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
