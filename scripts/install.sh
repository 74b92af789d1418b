#!/usr/bin/env bash
# Installs what the build trees made, in GNU's places (`make install` runs it after building):
#   $DESTDIR$PREFIX/lib/lv2/ombrelune-arc2.lv2/   the LV2 bundle, where hosts look
#   $DESTDIR$PREFIX/share/ombrelune-arc2/         the Windows library and render tool, README, LICENSE
# PREFIX defaults to /usr/local, DESTDIR to nothing (a packager's staging folder when set);
# BUILD_ROOT is honoured as by the build script. `scripts/install.sh --uninstall` removes
# exactly those files, the bundle, and the share folder once empty; lib/lv2 and share stay.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_ROOT:-$root/build}
prefix=${PREFIX:-/usr/local}
destdir=${DESTDIR:-}
bundle_dir="$destdir$prefix/lib/lv2/ombrelune-arc2.lv2"
share_dir="$destdir$prefix/share/ombrelune-arc2"
built_bundle="$build/lv2/dist/ombrelune-arc2.lv2"
windows_files=("$build/windows/dist/Ombrelune-Arc2.sem" "$build/windows/dist/ombrelune-render.exe")
documents=("$root/README.md" "$root/LICENSE")

if [ "${1:-}" = "--uninstall" ]; then
  rm -rf "$bundle_dir"
  for f in "${windows_files[@]}" "${documents[@]}"; do rm -f "$share_dir/$(basename "$f")"; done
  rmdir "$share_dir" 2>/dev/null || true
  echo "removed $bundle_dir and the files in $share_dir"
  exit 0
fi

for f in "$built_bundle/manifest.ttl" "${windows_files[@]}"; do
  [ -f "$f" ] || { echo "install: $f is missing: build first (make install does)" >&2; exit 1; }
done
# The bundle whole and anew, so no file of an older release stays beside the new ones.
rm -rf "$bundle_dir"
install -d "$bundle_dir" "$share_dir"
install -m 0644 "$built_bundle"/*.ttl "$bundle_dir/"
install -m 0755 "$built_bundle/ombrelune-arc2.so" "$bundle_dir/"
install -m 0644 "${windows_files[@]}" "${documents[@]}" "$share_dir/"
echo "installed $bundle_dir and $share_dir"
