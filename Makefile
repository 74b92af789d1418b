# The two commands a newcomer needs: `make` and `make test`. Both install what is missing.
.PHONY: all test setup bench dist clean

WINE_ENV = WINEPREFIX=$(CURDIR)/build/wine

# Only what ships: the library and the render tool, then the demonstration.
all: setup
	scripts/build.sh windows --target ombrelune_sem ombrelune_render
	mkdir -p dist
	cp build/windows/dist/Ombrelune-Arc2.sem build/windows/dist/Ombrelune-Arc2.sem.debug \
	  build/windows/dist/ombrelune-render.exe dist/
	@echo "dist/Ombrelune-Arc2.sem is ready (its debug information: dist/Ombrelune-Arc2.sem.debug)"
	@# The demonstration, rendered through the real library under Wine; the server ends after.
	$(WINE_ENV) tools/render/demo.sh dist || { $(WINE_ENV) wineserver -k; exit 1; }
	$(WINE_ENV) wineserver -k || true
	@echo "dist/demo/ and dist/curves.svg are ready"

# The release archive, named after the project version.
dist: all
	scripts/build.sh windows --target ombrelune_dist
	version=$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt) && \
	  cp build/windows/package/Ombrelune-Arc2-$$version.zip dist/ && \
	  echo "dist/Ombrelune-Arc2-$$version.zip is ready"

test: setup
	scripts/test.sh

setup:
	@scripts/setup.sh

# Not a test: kernel speed of the Windows build, under Wine (see docs/performance.md).
bench: setup
	bench/run.sh

clean:
	rm -rf build dist
