#!/usr/bin/env bash
# Builds the Windows benchmark and runs it under Wine: the machine first, then the table;
# then the LV2 plugin's, natively; then the web page's engine in headless Chromium.
# BUILD_ROOT and WINEPREFIX are honoured as by the build and test scripts.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh" windows --target ombrelune_bench >/dev/null
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(grep -c '^processor' /proc/cpuinfo) cores;" \
  "flags: $(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -xE 'sse2|avx|avx2|fma|avx512f' | tr '\n' ' ')"
echo "Wine: $(wine --version)"
echo
"$root/tools/wine-run" "${BUILD_ROOT:-$root/build}/windows/bench/ombrelune_bench.exe" "$@"
# The render tool beside sox, on an hour of audio it generates in a temporary folder.
echo
"$root/scripts/build.sh" windows --target ombrelune_render >/dev/null
/usr/bin/python3 "$root/bench/render_bench.py" --runner "$root/tools/wine-run" \
  --program "${BUILD_ROOT:-$root/build}/windows/dist/ombrelune-render.exe"
# The LV2 plugin, natively on the same machine: its run beside the kernels and the bound.
echo
"$root/scripts/build.sh" lv2 --target ombrelune_lv2_bench >/dev/null
"${BUILD_ROOT:-$root/build}/lv2/lv2/ombrelune_lv2_bench"
# The DAW form beside the CV form through lilv, before the engine room and now.
echo
"$root/bench/daw_cost.sh"
# Oversampling: the DAW form's cost per factor, then the aliasing it leaves, measured on
# the built bundle through lv2apply.
echo
"$root/scripts/build.sh" lv2 --target ombrelune_oversampling_bench >/dev/null
"${BUILD_ROOT:-$root/build}/lv2/lv2/ombrelune_oversampling_bench"
echo
echo "Strongest alias below 20 kHz, dB relative to the tone, full-scale tones, DAW form through lv2apply:"
echo
/usr/bin/python3 "$root/tools/analysis/aliasing.py" "${BUILD_ROOT:-$root/build}/lv2/dist/ombrelune-arc2.lv2"
# The web engine's paths under Node, with WebAssembly SIMD and without; then the page's engine
# in headless Chromium beside the native plugin, at each factor, with SIMD and without; then
# render() with each.
echo
"$root/scripts/build.sh" web >/dev/null
/usr/bin/python3 "$root/bench/wasm_paths_bench.py" node "$root/tests/web/run_wasi.mjs" \
  "${BUILD_ROOT:-$root/build}/web/tests/web/wasm_paths_bench.wasm" \
  "${BUILD_ROOT:-$root/build}/web/tests/web/wasm_paths_bench_no_simd.wasm"
echo
/usr/bin/python3 "$root/bench/web_bench.py" "${BUILD_ROOT:-$root/build}/web/dist" \
  "${BUILD_ROOT:-$root/build}/web/scalar" "${BUILD_ROOT:-$root/build}/lv2/lv2/ombrelune_oversampling_bench"
