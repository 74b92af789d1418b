#!/usr/bin/env python3
"""Each bundle alone in a process of its own, in turn, ROUNDS times (bench/daw_cost.cpp with
one LABEL=BUNDLE), and the least of each cell over the rounds, side by side with the ratio to
the first bundle's. Two bundles in one process move a short block's cells by where each lies;
alone, a host's own case, they do not.

usage: daw_cost_apart.py PROGRAM CORE ROUNDS LABEL=BUNDLE...
"""
import re
import subprocess
import sys


def cells(text):
    """(table, block, what) -> ns/sample of one run's output."""
    found = {}
    table = "steady"
    for line in text.splitlines():
        if line.startswith("The DAW form during"):
            table = "changes"
        if not re.match(r"\| \d+ \|", line):
            continue
        c = [x.strip() for x in line.strip().strip("|").split("|")]
        if table == "steady":
            found[(table, c[0], "CV")] = float(c[1])
            found[(table, c[0], "DAW")] = float(c[2])
            if len(c) > 4:
                found[(table, c[0], "DAW metered")] = float(c[4])
        else:
            found[(table, c[0], c[1])] = float(c[2])
    return found


def main():
    program, core, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    bundles = sys.argv[4:]
    labels = [b.split("=", 1)[0] for b in bundles]
    least = {label: {} for label in labels}
    for _ in range(rounds):
        for bundle, label in zip(bundles, labels):
            out = subprocess.run(["taskset", "-c", core, program, bundle], check=True, capture_output=True,
                                 text=True).stdout
            for key, value in cells(out).items():
                least[label][key] = min(least[label].get(key, value), value)
    first = labels[0]
    print("| Table | Block | What | " + " | ".join(labels) + " | " +
          " | ".join(f"{l} / {first}" for l in labels[1:]) + " |")
    print("|---|---:|---|" + "---:|" * (2 * len(labels) - 1))
    for key in least[first]:
        values = [least[l].get(key) for l in labels]
        if None in values:
            continue
        ratios = [f"{v / values[0]:.3f}" for v in values[1:]]
        print(f"| {key[0]} | {key[1]} | {key[2]} | " + " | ".join(f"{v:.3f}" for v in values) + " | " +
              " | ".join(ratios) + " |")


if __name__ == "__main__":
    main()
