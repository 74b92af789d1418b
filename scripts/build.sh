#!/usr/bin/env bash
# Configures (once) and builds one of the four build trees:
#   windows   the library users load, and the test programs that run under Wine
#   native    g++ -m32 on Linux, for fast unit tests
#   sanitize  native with AddressSanitizer and UndefinedBehaviorSanitizer
#   lv2       g++ x86-64: the LV2 plugin's bundle, its tests and its benchmark
#   web       emscripten: the engine in WebAssembly and the page (web/, a project of its own)
# BUILD_ROOT puts the trees somewhere other than build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=$1
shift || true
jobs=${JOBS:-$(nproc)}

case "$tree" in
  windows)  args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release) ;;
  native)   args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-i686.cmake" -DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-i686.cmake" -DCMAKE_BUILD_TYPE=Debug -DOMBRELUNE_SANITIZE=ON) ;;
  lv2)      args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release) ;;
  web)      args=(-DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake -DCMAKE_BUILD_TYPE=Release) ;;
  *) echo "usage: $0 windows|native|sanitize|lv2|web [cmake --build arguments]" >&2; exit 2 ;;
esac
source=$root
if [ "$tree" = web ]; then source=$root/web; fi

dir="${BUILD_ROOT:-$root/build}/$tree"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$source" -B "$dir" "${args[@]}" >/dev/null
fi
cmake --build "$dir" -j "$jobs" "$@"
