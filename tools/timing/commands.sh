#!/usr/bin/env bash
# Times the README's two commands from a clean clone of HEAD, on the cores CI has (2 by
# default), and prints the README's table rows. The packages must be installed already, so
# that only the build and the tests are timed.
#   tools/timing/commands.sh [CORES [WHICH]]   e.g. CORES=0,1; WHICH: both (default), make
#                                              (only `make`'s row) or test (only `make test`'s)
# With --fresh-root, `make test` is timed in a minimal Debian root made by debootstrap in DIR
# (new or empty; it is left there, a few GB): a newcomer's machine, where scripts/setup.sh
# installs everything but what the clone itself needs. Run as root; it reaches Debian's mirror.
#   tools/timing/commands.sh --fresh-root DIR [CORES]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ "${1:-}" = --fresh-root ]; then
  exec "$root/tools/timing/fresh_root.sh" "${@:2}"
fi
cores=${1:-0,1}
which=${2:-both}
case "$which" in both|make|test) ;; *) echo "usage: $0 [CORES [both|make|test]]" >&2; exit 2 ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/scripts/setup.sh"

# Wall clock and user + system seconds of one command, run in a clone of its own on the
# cores given, as CI runs `make test` on a clean clone.
timed() {
  local started ended cpu
  git clone -q "$root" "$work/$1"
  started=$(date +%s.%N)
  if ! cpu=$( { TIMEFORMAT='%U %S' bash -c "time taskset -c $cores make -C '$work/$1' $1 >'$work/$1.log' 2>&1"; } 2>&1); then
    return 1
  fi
  ended=$(date +%s.%N)
  python3 -c "import sys; w=float(sys.argv[2])-float(sys.argv[1]); u,s=map(float,sys.argv[3:5]); print('%d min %02d s|%d min %02d s' % (w//60, w%60, (u+s)//60, (u+s)%60))" \
    "$started" "$ended" $cpu
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
if [ "$which" != test ]; then
  all=$(timed all) || { echo "make failed:" >&2; tail -20 "$work/all.log" >&2; exit 1; }
fi
if [ "$which" != make ]; then
  test=$(timed test) || { echo "make test failed:" >&2; tail -40 "$work/test.log" >&2; exit 1; }
fi
cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
family=$(sed -n 's/^cpu family[[:space:]]*: //p' /proc/cpuinfo | head -1)
model=$(sed -n 's/^model[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "Cores $cores of $(nproc): $cpu, family $family model $model; load average before: $load"
if [ "$which" != test ]; then echo "| \`make\` | ${all%|*} | ${all#*|} |"; fi
if [ "$which" != make ]; then echo "| \`make test\` (from a clean clone, as CI runs it) | ${test%|*} | ${test#*|} |"; fi
