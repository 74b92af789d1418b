# The two commands a newcomer needs: `make` and `make test`. Both install what is missing.
.PHONY: all test setup bench clean

all: setup
	scripts/build.sh windows
	mkdir -p dist
	cp build/windows/dist/Ombrelune-Arc2.sem build/windows/dist/ombrelune-render.exe dist/
	@echo "dist/Ombrelune-Arc2.sem is ready"
	@# The demonstration, rendered through the real library under Wine; the server ends after.
	WINEPREFIX=$(CURDIR)/build/wine tools/render/demo.sh dist || { WINEPREFIX=$(CURDIR)/build/wine wineserver -k; exit 1; }
	WINEPREFIX=$(CURDIR)/build/wine wineserver -k || true
	@echo "dist/demo/ and dist/curves.svg are ready"

test: setup
	scripts/test.sh

setup:
	@scripts/setup.sh

# Not a test: kernel speed of the Windows build, under Wine (see docs/performance.md).
bench: setup
	bench/run.sh

clean:
	rm -rf build dist
