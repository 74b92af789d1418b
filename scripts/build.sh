#!/usr/bin/env bash
# Configures (once) and builds one of the build trees:
#   windows   the library users load, and the test programs that run under Wine
#   win64     MinGW-w64 x86-64: the VST3 and CLAP plugins for 64-bit Windows, and the program
#             that runs them under 64-bit Wine
#   native    g++ -m32 on Linux, for fast unit tests
#   sanitize  native with AddressSanitizer and UndefinedBehaviorSanitizer
#   lv2       g++ x86-64: the LV2 plugin's bundle and the native render tool, their tests,
#             the benchmark and the Linux release files
#   aarch64   clang for 64-bit ARM: the bundle, the render tool and the release files, and
#             the programs the lv2 tree's tests run under qemu-aarch64
#   web       emscripten: the engine in WebAssembly and the page (web/, a project of its own)
# BUILD_ROOT puts the trees somewhere other than build/. OMBRELUNE_TESTS=OFF configures a new
# lv2 tree without its tests (`make linux`), ON turns them back on.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=$1
shift || true
jobs=${JOBS:-$(nproc)}

case "$tree" in
  windows)  args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release) ;;
  win64)    args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release) ;;
  native)   args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-i686.cmake" -DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-i686.cmake" -DCMAKE_BUILD_TYPE=Debug -DOMBRELUNE_SANITIZE=ON) ;;
  lv2)      args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release) ;;
  aarch64)  args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-aarch64.cmake" -DCMAKE_BUILD_TYPE=Release) ;;
  web)      args=(-DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake -DCMAKE_BUILD_TYPE=Release) ;;
  *) echo "usage: $0 windows|win64|native|sanitize|lv2|aarch64|web [cmake --build arguments]" >&2; exit 2 ;;
esac
source=$root
if [ "$tree" = web ]; then source=$root/web; fi

dir="${BUILD_ROOT:-$root/build}/$tree"
tests=${OMBRELUNE_TESTS:-}
configured=$(sed -n 's/^OMBRELUNE_TESTS:BOOL=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$source" -B "$dir" "${args[@]}" ${tests:+-DOMBRELUNE_TESTS=$tests} >/dev/null
elif [ "$tree" = lv2 ] && [ "$tests" = ON ] && [ "$configured" = OFF ]; then
  cmake -S "$root" -B "$dir" -DOMBRELUNE_TESTS=ON >/dev/null
fi
cmake --build "$dir" -j "$jobs" "$@"
