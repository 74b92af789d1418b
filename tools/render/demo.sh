#!/usr/bin/env bash
# The demonstration `make` renders through the real library under Wine: a decaying sine
# sweep shaped at a few Amounts in both Modes, and the plot of the transfer curves.
#   tools/render/demo.sh [DIST]   DIST holds ombrelune-render.exe and the .sem (default dist/)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dist=$(realpath "${1:-$root/dist}")
render=("$root/tools/wine-run" "$dist/ombrelune-render.exe")

mkdir -p "$dist/demo"
"${render[@]}" --make-sweep "$dist/demo/sweep.wav"
for mode in 0dB -6dB; do
  name=${mode/-/minus}
  for amount in -0.6 0.3 0.9; do
    "${render[@]}" "$dist/demo/sweep.wav" --mode "$mode" --amount "$amount" \
      -o "$dist/demo/sweep_${name}_amount${amount}.wav"
  done
done
"${render[@]}" --curves "$dist/curves.svg"
