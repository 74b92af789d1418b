# The two commands a newcomer needs: `make` and `make test`. Both install what is missing.
.PHONY: all test setup bench dist clean lv2 linux windows web install-lv2 install uninstall

WINE_ENV = WINEPREFIX=$(CURDIR)/build/wine
# Where `make install` puts things (GNU conventions; DESTDIR is a packager's staging folder).
PREFIX ?= /usr/local
DESTDIR ?=

# Only what ships: the library and the Windows render tool, then the demonstration, the LV2
# bundle with the native render tool, and the web page.
all: windows lv2 web
	@# The demonstration, rendered through the real library under Wine; the server ends after.
	$(WINE_ENV) tools/render/demo.sh dist || { $(WINE_ENV) wineserver -k; exit 1; }
	$(WINE_ENV) wineserver -k || true
	@echo "dist/demo/ and dist/curves.svg are ready"

# The library and the render tool, for Windows.
windows: setup
	scripts/build.sh windows --target ombrelune_sem ombrelune_render
	mkdir -p dist
	cp build/windows/dist/Ombrelune-Arc2.sem build/windows/dist/Ombrelune-Arc2.sem.debug \
	  build/windows/dist/ombrelune-render.exe dist/
	@echo "dist/Ombrelune-Arc2.sem and dist/ombrelune-render.exe (the Windows render tool) are ready (the library's debug information: dist/Ombrelune-Arc2.sem.debug)"

# The lv2 tree's files for Linux users: the LV2 bundle, the VST3 bundle and the CLAP file (in
# dist/vst3/ and dist/clap/), and the native render tool (no .exe, so it sits beside the
# Windows one) with its man page.
define copy_linux_files
	mkdir -p dist
	rm -rf dist/ombrelune-arc2.lv2
	cp -r build/lv2/dist/ombrelune-arc2.lv2 dist/
	cp build/lv2/tools/render/ombrelune-render build/lv2/man/ombrelune-render.1 dist/
	rm -rf dist/vst3 dist/clap
	cp -r build/lv2/plugins/vst3 build/lv2/plugins/clap dist/
endef
LINUX_TARGETS = ombrelune_lv2 ombrelune_vst3 ombrelune_clap ombrelune_render ombrelune_manpage

# The LV2 plugin's bundle and the native render tool, built for x86-64 Linux, and the DAW
# form's window in a bundle of its own and beside the VST3 and CLAP plugins' binaries.
lv2: setup
	scripts/build.sh lv2 --target $(LINUX_TARGETS) ombrelune_ui ombrelune_vst3_window ombrelune_clap_window
	$(copy_linux_files)
	rm -rf dist/ombrelune-arc2-ui.lv2
	cp -r build/lv2/dist/ombrelune-arc2-ui.lv2 dist/
	@echo "dist/ombrelune-arc2.lv2/, dist/ombrelune-arc2-ui.lv2/ (its window), dist/vst3/, dist/clap/ and dist/ombrelune-render (the native render tool) are ready"

# For Linux users: the same, built with only cmake, g++ and the LV2 headers (no Windows
# toolchain, no Wine).
linux:
	@scripts/setup.sh linux
	OMBRELUNE_TESTS=OFF scripts/build.sh lv2 --target $(LINUX_TARGETS)
	$(copy_linux_files)
	@echo "dist/ombrelune-arc2.lv2/, dist/vst3/, dist/clap/ and dist/ombrelune-render are ready (make install puts them in place)"

# The web page: the engine in WebAssembly and the page's files, for any static server.
web: setup
	scripts/build.sh web
	mkdir -p dist
	rm -rf dist/web
	cp -r build/web/dist dist/web
	@echo "dist/web/ is ready: serve it, e.g. python3 -m http.server -b 127.0.0.1 -d dist/web 8000"

install-lv2: lv2
	mkdir -p $(HOME)/.lv2
	rm -rf $(HOME)/.lv2/ombrelune-arc2.lv2 $(HOME)/.lv2/ombrelune-arc2-ui.lv2
	cp -r dist/ombrelune-arc2.lv2 dist/ombrelune-arc2-ui.lv2 $(HOME)/.lv2/
	@echo "installed in $(HOME)/.lv2/ombrelune-arc2.lv2/ and $(HOME)/.lv2/ombrelune-arc2-ui.lv2/"

# For packagers and system-wide use: the bundle under $(PREFIX)/lib/lv2, the native tool in
# $(PREFIX)/bin, its man page and the documents (scripts/install.sh says what goes where).
install: linux
	DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" scripts/install.sh

uninstall:
	DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" scripts/install.sh --uninstall

# The release files, named after the project version: the Windows zip, and for x86-64 and
# aarch64 Linux an archive and a Debian package each.
dist: all
	scripts/build.sh win64
	scripts/build.sh windows --target ombrelune_dist
	version=$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt) && \
	  cp build/windows/package/Ombrelune-Arc2-$$version.zip dist/ && \
	  echo "dist/Ombrelune-Arc2-$$version.zip is ready"
	scripts/build.sh lv2 --target ombrelune_linux_dist
	scripts/build.sh aarch64 --target ombrelune_linux_dist
	cp build/lv2/package/ombrelune-arc2* build/aarch64/package/ombrelune-arc2* dist/
	@cd dist && ls ombrelune-arc2*.tar.gz ombrelune-arc2*.deb | sed 's/$$/ is ready/' 

test: setup
	scripts/test.sh

setup:
	@scripts/setup.sh

# Not a test: kernel speed of the Windows build, under Wine (see docs/performance.md).
bench: setup
	bench/run.sh

clean:
	rm -rf build dist
