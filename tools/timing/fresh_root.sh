#!/usr/bin/env bash
# `make test` from a clone of HEAD in a minimal Debian root, timed on the cores given, and the
# README's table row for it. What the root starts with is what a newcomer installs by hand:
# make, cmake, g++, googletest, git and python3; scripts/setup.sh must install the rest.
#   tools/timing/fresh_root.sh DIR [CORES]   (as root; tools/timing/commands.sh --fresh-root)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dir=${1:?usage: $0 DIR [CORES]}
cores=${2:-0,1}
suite=${SUITE:-bookworm}
mirror=${MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "debootstrap and chroot need root" >&2; exit 1; }
if [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
  echo "$dir is not empty: give a new folder" >&2
  exit 1
fi
"$root/scripts/setup.sh"
dir=$(mkdir -p "$dir" && cd "$dir" && pwd)

strap_log=$(mktemp)
/usr/sbin/debootstrap --variant=minbase --include=make,cmake,g++,googletest,git,python3 \
  "$suite" "$dir" "$mirror" >"$strap_log" 2>&1 || { tail -20 "$strap_log" >&2; rm -f "$strap_log"; exit 1; }
mv "$strap_log" "$dir/root/debootstrap.log"
cp /etc/resolv.conf "$dir/etc/resolv.conf"
git clone -q "$root" "$dir/root/ombrelune"

# The kernel's file systems, as a booted machine has them; unmounted however this ends.
mounted=()
unmount() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || umount -l "${mounted[i]}"; done
}
trap unmount EXIT
for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$dir/$fs"
  mounted+=("$dir/$fs")
done

log=$dir/root/make-test.log
started=$(date +%s.%N)
status=0
cpu=$( { TIMEFORMAT='%U %S' bash -c "time taskset -c $cores chroot '$dir' /usr/bin/env -i HOME=/root \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  make -C /root/ombrelune test >'$log' 2>&1"; } 2>&1) || status=$?
ended=$(date +%s.%N)
if [ "$status" -ne 0 ]; then
  echo "make test failed in the fresh root (the log: $log):" >&2
  tail -60 "$log" >&2
  exit 1
fi
row=$(python3 -c "import sys; w=float(sys.argv[2])-float(sys.argv[1]); u,s=map(float,sys.argv[3:5]); print('%d min %02d s|%d min %02d s' % (w//60, w%60, (u+s)//60, (u+s)%60))" \
  "$started" "$ended" $cpu)
echo "Cores $cores of $(nproc), $suite from $mirror; load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| \`make test\` in a fresh $suite root (setup.sh's packages downloaded and installed) | ${row%|*} | ${row#*|} |"
