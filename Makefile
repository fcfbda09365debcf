# Wraps the CMake presets. Each target installs what it needs first.
PRESETS := linux asan tsan win32 win64
MAKEFLAGS += --no-print-directory

.PHONY: all deps demo test dist clean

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

# dist/dblbridge-<version>-windows.zip: both modules with their checkers and
# import libraries, the header, the definition file and the VBA module.
dist: deps
	@for preset in win32 win64; do \
	  cmake --preset $$preset >/dev/null && \
	  cmake --build --preset $$preset --target dblbridge dblbridge_check || exit 1; \
	done
	@cmake -DSOURCE_DIR=$(CURDIR) -DX86_BUILD=$(CURDIR)/build/win32 \
	  -DX64_BUILD=$(CURDIR)/build/win64 -P cmake/dist.cmake

clean:
	rm -rf build dist
