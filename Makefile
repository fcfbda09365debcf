# Wraps the CMake presets. Each target installs what it needs first.
PRESETS := linux asan tsan win32 win64
MAKEFLAGS += --no-print-directory

.PHONY: all deps demo test clean

all: test

deps:
	@bash cmake/install-deps.sh

# Builds the native library and dblbridge.dll and runs the demo host
# against each (the Windows one under Wine).
demo: deps
	@for preset in linux win32 win64; do \
	  cmake --preset $$preset >/dev/null && \
	  cmake --build --preset $$preset --target run_demo || exit 1; \
	done

# Every test suite of every build.
test: deps
	@for preset in $(PRESETS); do \
	  echo "=== $$preset ==="; \
	  cmake --workflow --preset $$preset || exit 1; \
	done

clean:
	rm -rf build dist
