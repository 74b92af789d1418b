# The two commands a newcomer needs: `make` and `make test`. Both install what is missing.
.PHONY: all test setup bench clean

all: setup
	scripts/build.sh windows
	mkdir -p dist
	cp build/windows/dist/Ombrelune-Arc2.sem dist/
	@echo "dist/Ombrelune-Arc2.sem is ready"

test: setup
	scripts/test.sh

setup:
	@scripts/setup.sh

# Not a test: kernel speed of the Windows build, under Wine (see docs/performance.md).
bench: setup
	bench/run.sh

clean:
	rm -rf build dist
