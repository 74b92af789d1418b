#!/usr/bin/env bash
# Every test: native, sanitized, the Windows build under Wine, then the Linux tree (the LV2
# plugin and the native render tool), whose tests compare it with the windows tree's library
# under Wine and with the aarch64 tree's builds under qemu-aarch64, then the web page in
# headless Chromium against both. The win64 tree (the 64-bit Windows VST3 and CLAP plugins) has
# no tests of its own: the lv2 tree's run its programs under 64-bit Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}
build=${BUILD_ROOT:-$root/build}

export OMBRELUNE_TESTS=ON
for tree in native sanitize windows win64 aarch64 lv2 web; do
  echo "== building $tree"
  "$root/scripts/build.sh" "$tree"
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for tree in native sanitize; do
  echo "== testing $tree"
  ctest --test-dir "$build/$tree" -j "$jobs" --output-on-failure --timeout 900
done

echo "== testing aarch64 (qemu-aarch64)"
ctest --test-dir "$build/aarch64" -j "$jobs" --output-on-failure --timeout 900

echo "== testing windows (Wine)"
export WINEPREFIX="$build/wine"
# Boot the prefix once, before the first test, and end the server however the tests end.
"$root/tools/wine-run"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --test-dir "$build/windows" -j "$jobs" --output-on-failure --timeout 1800

echo "== testing lv2 (against the windows trees under Wine and the aarch64 tree under qemu)"
export WINE64PREFIX="$build/wine64"
"$root/tools/wine64-run"
trap 'wineserver -k >/dev/null 2>&1 || true; WINEPREFIX="$WINE64PREFIX" wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --test-dir "$build/lv2" -j "$jobs" --output-on-failure --timeout 900

echo "== testing web (headless Chromium, against the windows and lv2 trees)"
ctest --test-dir "$build/web" -j "$jobs" --output-on-failure --timeout 900
