# The two commands a newcomer needs: `make` and `make test`. Both install what is missing.
.PHONY: all test setup bench clean lv2 install-lv2

all: setup lv2
	scripts/build.sh windows
	mkdir -p dist
	cp build/windows/dist/Ombrelune-Arc2.sem build/windows/dist/ombrelune-render.exe dist/
	@echo "dist/Ombrelune-Arc2.sem is ready"
	@# The demonstration, rendered through the real library under Wine; the server ends after.
	WINEPREFIX=$(CURDIR)/build/wine tools/render/demo.sh dist || { WINEPREFIX=$(CURDIR)/build/wine wineserver -k; exit 1; }
	WINEPREFIX=$(CURDIR)/build/wine wineserver -k || true
	@echo "dist/demo/ and dist/curves.svg are ready"

# The LV2 plugin's bundle, built natively for x86-64 Linux hosts.
lv2: setup
	scripts/build.sh lv2 --target ombrelune_lv2
	mkdir -p dist
	rm -rf dist/ombrelune-arc2.lv2
	cp -r build/lv2/dist/ombrelune-arc2.lv2 dist/
	@echo "dist/ombrelune-arc2.lv2/ is ready"

install-lv2: lv2
	mkdir -p $(HOME)/.lv2
	rm -rf $(HOME)/.lv2/ombrelune-arc2.lv2
	cp -r dist/ombrelune-arc2.lv2 $(HOME)/.lv2/
	@echo "installed in $(HOME)/.lv2/ombrelune-arc2.lv2/"

test: setup
	scripts/test.sh

setup:
	@scripts/setup.sh

# Not a test: kernel speed of the Windows build, under Wine (see docs/performance.md).
bench: setup
	bench/run.sh

clean:
	rm -rf build dist
