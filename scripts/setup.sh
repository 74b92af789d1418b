#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing when it is all there.
# Safe to run any number of times; `make` and `make test` run it first.
# `scripts/setup.sh linux` installs only what `make linux` needs: the plugin and the native tool.
set -euo pipefail

packages=(cmake make g++-multilib g++-mingw-w64-i686 binutils-mingw-w64-i686 googletest wine wine32:i386 python3 sox)
commands=(cmake g++ i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump wine wineserver python3 sox)
# The LV2 plugin: its headers, lilv for the test host, and the tools its tests run.
packages+=(lv2-dev liblilv-dev lilv-utils sordi)
commands+=(lv2_validate sord_validate lv2info lv2apply sordi)
# Oversampling: the aliasing measurement and the filters' design check run on numpy and scipy.
packages+=(python3-numpy python3-scipy)
# Real hosts the plugin is tested in: Ardour headless, jalv on a JACK dummy server (and
# libjack for the test's own feeding client), lv2file, lv2proc, ecasound.
packages+=(ardour jalv jackd2 libjack-jackd2-dev lv2file lv2proc ecasound)
commands+=(ardour7-lua jalv jackd jack_connect jack_lsp lv2file lv2proc ecasound)
# aarch64: clang with lld and llvm's strip against Debian's cross libraries (gcc's aarch64
# cross compiler cannot be installed beside g++-multilib), run under qemu-aarch64; the kernel
# tests also run under qemu-i386, a CPU with AVX2 and no AVX-512. The Linux release:
# dpkg-shlibdeps for the Debian packages' Depends, lintian to check them.
packages+=(clang lld llvm libstdc++-12-dev-arm64-cross qemu-user dpkg-dev lintian man-db)
commands+=(clang++ ld.lld llvm-strip qemu-aarch64 qemu-i386 dpkg-shlibdeps lintian man)
# The web page: emscripten builds the engine; its tests, benchmark and screenshot drive
# Debian's headless Chromium through its DevTools protocol with python3-websocket; Node runs
# the engine's paths' test and benchmark as WASI programs.
packages+=(emscripten chromium python3-websocket nodejs)
commands+=(emcc em++ chromium node)
# The DAW form's window: X11 and cairo (no toolkit), found through pkg-config; its tests run
# it in Xvfb (xrdb sets its Xft.dpi for HiDPI), click it with xdotool, read its screenshots
# with Pillow and run it under valgrind (jalv.gtk3, from jalv above, hosts it).
packages+=(libx11-dev libcairo2-dev pkg-config xvfb x11-xserver-utils xdotool python3-pil valgrind)
commands+=(pkg-config Xvfb xrdb xdotool valgrind jalv.gtk3)

# The VST3 and CLAP plugins: the format headers Debian's dpf-source ships (CLAP's and the
# plain-C VST3 interface; nothing else of it is used), MinGW-w64 x86-64 and 64-bit Wine for
# the 64-bit Windows builds, and Qtractor for its CLAP scanner (Ardour's VST3 scanner comes
# with ardour above).
packages+=(dpf-source g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 qtractor)
commands+=(x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump qtractor)
# tools/timing/commands.sh --fresh-root makes its minimal Debian root with debootstrap.
packages+=(debootstrap)
commands+=(/usr/sbin/debootstrap)  # /usr/sbin: not on a user's PATH

if [ "${1:-}" = linux ]; then
  packages=(cmake make g++ lv2-dev dpf-source python3)
  commands=(cmake g++ python3)
fi

missing_packages() {
  local pkg
  for pkg in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || echo "$pkg"
  done
}

have_everything() {
  local cmd
  for cmd in "${commands[@]}"; do command -v "$cmd" >/dev/null 2>&1 || return 1; done
  [ "${1:-}" = linux ] || [ -f /usr/src/googletest/CMakeLists.txt ] || return 1
  [ -f /usr/share/dpf/distrho/src/clap/entry.h ] || return 1
  [ -z "$(missing_packages)" ]
}

have_everything "${1:-}" && exit 0

needed=$(missing_packages | tr '\n' ' ')
# The full set needs i386 packages (wine32); the Linux-only one none.
add_i386="dpkg --add-architecture i386 && "
[ "${1:-}" = linux ] && add_i386=""
install_cmd="${add_i386}apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${needed}"

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${needed}" >&2
  echo "Install them once as root, then run make again:" >&2
  echo "  sudo sh -c '${install_cmd}'" >&2
  exit 1
fi

echo "Installing: ${needed}"
[ -z "$add_i386" ] || dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
# Another apt-get may hold the lock: wait for it rather than fail.
apt-get -o DPkg::Lock::Timeout=900 update -qq
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends ${needed}
have_everything "${1:-}" || { echo "setup: packages installed but a tool is still missing" >&2; exit 1; }
