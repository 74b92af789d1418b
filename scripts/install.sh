#!/usr/bin/env bash
# Installs what the Linux build tree made, in GNU's places (`make install` runs it after
# `make linux`):
#   $DESTDIR$PREFIX/lib/lv2/ombrelune-arc2.lv2/        the LV2 bundle, where hosts look
#   $DESTDIR$PREFIX/lib/vst3/Ombrelune-Arc2.vst3/      the VST3 bundle
#   $DESTDIR$PREFIX/lib/clap/Ombrelune-Arc2.clap       the CLAP plugin
#   $DESTDIR$PREFIX/lib/clap/Ombrelune-Arc2-window.so  its window, where it was built (the
#                                                      VST3 bundle holds its own copy then)
#   $DESTDIR$PREFIX/lib/lv2/ombrelune-arc2-ui.lv2/     the DAW form's window, where it was built
#   $DESTDIR$PREFIX/bin/ombrelune-render               the native render tool
#   $DESTDIR$PREFIX/share/man/man1/ombrelune-render.1  its man page
#   $DESTDIR$PREFIX/share/doc/ombrelune-arc2/          README.md, LICENSE
# PREFIX defaults to /usr/local, DESTDIR to nothing (a packager's staging folder when set);
# BUILD_ROOT is honoured as by the build script. `scripts/install.sh --uninstall` removes
# exactly those files, the bundles, and the doc folder once empty; the folders above stay.
# The Windows library and tool are for Windows: they ship in the release zip, not here.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_ROOT:-$root/build}
prefix=${PREFIX:-/usr/local}
destdir=${DESTDIR:-}
bundle_dir="$destdir$prefix/lib/lv2/ombrelune-arc2.lv2"
ui_bundle_dir="$destdir$prefix/lib/lv2/ombrelune-arc2-ui.lv2"
bin_dir="$destdir$prefix/bin"
man_dir="$destdir$prefix/share/man/man1"
doc_dir="$destdir$prefix/share/doc/ombrelune-arc2"
vst3_dir="$destdir$prefix/lib/vst3/Ombrelune-Arc2.vst3"
clap_dir="$destdir$prefix/lib/clap"
built_bundle="$build/lv2/dist/ombrelune-arc2.lv2"
built_vst3="$build/lv2/plugins/vst3/Ombrelune-Arc2.vst3"
built_clap="$build/lv2/plugins/clap/Ombrelune-Arc2.clap"
built_clap_window="$build/lv2/plugins/clap/Ombrelune-Arc2-window.so"
built_ui_bundle="$build/lv2/dist/ombrelune-arc2-ui.lv2"
tool="$build/lv2/tools/render/ombrelune-render"
manpage="$build/lv2/man/ombrelune-render.1"
documents=("$root/README.md" "$root/LICENSE")

if [ "${1:-}" = "--uninstall" ]; then
  rm -rf "$bundle_dir" "$vst3_dir" "$ui_bundle_dir"
  rm -f "$bin_dir/ombrelune-render" "$man_dir/ombrelune-render.1" "$clap_dir/Ombrelune-Arc2.clap" \
    "$clap_dir/Ombrelune-Arc2-window.so"
  for f in "${documents[@]}"; do rm -f "$doc_dir/$(basename "$f")"; done
  rmdir "$doc_dir" 2>/dev/null || true
  echo "removed $bundle_dir, $ui_bundle_dir, $vst3_dir, $clap_dir/Ombrelune-Arc2.clap, $bin_dir/ombrelune-render, its man page and $doc_dir"
  exit 0
fi

for f in "$built_bundle/manifest.ttl" "$built_vst3/Contents/Resources/moduleinfo.json" "$built_clap" "$tool" "$manpage"; do
  [ -f "$f" ] || { echo "install: $f is missing: build first (make install does)" >&2; exit 1; }
done
# The bundle whole and anew, so no file of an older release stays beside the new ones.
rm -rf "$bundle_dir" "$ui_bundle_dir"
install -d "$bundle_dir" "$bin_dir" "$man_dir" "$doc_dir"
install -m 0644 "$built_bundle"/*.ttl "$bundle_dir/"
install -m 0755 "$built_bundle/ombrelune-arc2.so" "$bundle_dir/"
# The window is built only where libx11-dev and libcairo2-dev are installed.
if [ -f "$built_ui_bundle/ombrelune-arc2-ui.so" ]; then
  install -d "$ui_bundle_dir"
  install -m 0644 "$built_ui_bundle"/*.ttl "$ui_bundle_dir/"
  install -m 0755 "$built_ui_bundle/ombrelune-arc2-ui.so" "$ui_bundle_dir/"
fi
install -m 0755 "$tool" "$bin_dir/"
install -m 0644 "$manpage" "$man_dir/"
install -m 0644 "${documents[@]}" "$doc_dir/"
# The VST3 bundle whole and anew too, and the CLAP file.
rm -rf "$vst3_dir"
install -d "$(dirname "$vst3_dir")" "$clap_dir"
cp -R "$built_vst3" "$vst3_dir"
install -m 0755 "$built_clap" "$clap_dir/"
rm -f "$clap_dir/Ombrelune-Arc2-window.so"
if [ -f "$built_clap_window" ]; then install -m 0755 "$built_clap_window" "$clap_dir/"; fi
echo "installed $bundle_dir, $vst3_dir, $clap_dir/Ombrelune-Arc2.clap, $bin_dir/ombrelune-render, its man page and $doc_dir"
