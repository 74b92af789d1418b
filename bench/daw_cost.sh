#!/usr/bin/env bash
# The DAW form's cost beside the CV form's, before and now: the bundle of BASE (by default
# 7a5ba14, the last commit before the DAW form's engine moved to engine/) built from
# `git archive` under build/daw-cost/, and this tree's lv2 build, both loaded through lilv in
# one process (bench/daw_cost.cpp) on one core (CORE, by default the last), after this tree's
# alone; then each alone in a process of its own, in turn (bench/daw_cost_apart.py). The first
# argument names another commit to compare with.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
base=${1:-7a5ba14}
build=${BUILD_ROOT:-$root/build}
work=$build/daw-cost
before=$work/before-$base
if [ ! -f "$before/dist/ombrelune-arc2.lv2/ombrelune-arc2.so" ]; then
  rm -rf "$work/source-$base"
  mkdir -p "$work/source-$base"
  git -C "$root" archive "$base" | tar -x -C "$work/source-$base"
  cmake -S "$work/source-$base" -B "$before" -DCMAKE_TOOLCHAIN_FILE="$work/source-$base/cmake/toolchain-linux-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DOMBRELUNE_TESTS=OFF >/dev/null
  cmake --build "$before" -j "${JOBS:-4}" --target ombrelune_lv2 >/dev/null
fi
OMBRELUNE_TESTS=ON "$root/scripts/build.sh" lv2 --target ombrelune_daw_cost >/dev/null
core=${CORE:-$(($(nproc) - 1))}
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')" \
  "model $(grep -m1 '^model[[:space:]]' /proc/cpuinfo | cut -d: -f2 | tr -d ' '); core $core; before: $base, now: $(git -C "$root" describe --always --dirty)"
echo
# This tree's bundle alone first, as a host loads it: the figures the README gives.
echo "This tree's bundle alone:"
echo
taskset -c "$core" "$build/lv2/tests/lv2/ombrelune_daw_cost" now="$build/lv2/dist/ombrelune-arc2.lv2"
echo
echo "Beside $base, in one process:"
echo
# NOW_FIRST=1 loads and times this tree's bundle first: with two bundles in one process, which
# comes first moves a short block's cells by up to 15 per cent, which either order shows.
bundles=(before="$before/dist/ombrelune-arc2.lv2" now="$build/lv2/dist/ombrelune-arc2.lv2")
if [ "${NOW_FIRST:-0}" = 1 ]; then bundles=("${bundles[1]}" "${bundles[0]}"); fi
taskset -c "$core" "$build/lv2/tests/lv2/ombrelune_daw_cost" "${bundles[@]}"
echo
echo "Each bundle alone in a process of its own, in turn, ${APART_ROUNDS:-5} times; the least of each cell:"
echo
/usr/bin/python3 "$root/bench/daw_cost_apart.py" "$build/lv2/tests/lv2/ombrelune_daw_cost" "$core" "${APART_ROUNDS:-5}" \
  before="$before/dist/ombrelune-arc2.lv2" now="$build/lv2/dist/ombrelune-arc2.lv2"
