# Wraps the CMake presets. Every target but help and clean first runs
# cmake/install-deps.sh, which installs whatever of its one list of packages
# the machine lacks (all that any target needs), with apt-get through sudo
# when not root, and does nothing when all of it is there.
PRESETS := linux asan tsan win32 win64 fuzz
FUZZ_SECONDS ?= 60
MAKEFLAGS += --no-print-directory

# How many compilers, and tests, run at once: the machine's cores unless
# JOBS=N says otherwise. ctest runs the Windows presets' tests at twice that,
# as they spend much of their time waiting on Wine and on the checks' time
# limits; the test scripts that run copies side by side start twice JOBS of
# them too, and no more than 8 (cmake/test-jobs.sh).
JOBS ?= $(shell nproc)
JOBS := $(JOBS)
not_digits := $(JOBS)
$(foreach digit,0 1 2 3 4 5 6 7 8 9,$(eval not_digits := $(subst $(digit),,$(not_digits))))
ifneq ($(words $(JOBS))$(strip $(not_digits))$(filter 0%,$(JOBS)),1)
  $(error JOBS is '$(JOBS)': give a whole number from 1)
endif
WINDOWS_TEST_JOBS := $(shell echo $$(($(JOBS) * 2)))
export DBLBRIDGE_TEST_JOBS ?= $(shell echo $$(($(WINDOWS_TEST_JOBS) < 8 ? $(WINDOWS_TEST_JOBS) : 8)))

.PHONY: all help deps demo test bench fuzz dist clean

all: test

# The targets, each with a line on what it does.
help:
	@echo "make demo    builds the library and both Windows modules, runs the demo host and the checker"
	@echo "make test    every test suite of every build, the table across builds, the distribution"
	@echo "             (JOBS=N runs N compilers and N tests at once, Wine's at 2N; the cores by default)"
	@echo "make bench   times the operations against their bare steps; prints which bounds held"
	@echo "             (BENCH_CPU=LIST times on those CPUs only)"
	@echo "make fuzz    fuzzes the native library for FUZZ_SECONDS (60 by default)"
	@echo "make dist    the Windows distribution zip in DIST_DIR (dist/ by default); signed with"
	@echo "             SIGN_PKCS12=<file.p12> SIGN_PASSWORD_FILE=<file> [SIGN_TIMESTAMP_URL=<url>]"
	@echo "make deps    installs the packages that are missing (apt-get, through sudo when not root)"
	@echo "make clean   removes build/ and dist/"
	@echo "make help    this list"
	@echo "make alone is make test."

deps:
	@bash cmake/install-deps.sh

# Builds the native library and dblbridge.dll and runs the demo host
# against each (the Windows one under Wine), then the checker against the
# 32-bit and the 64-bit dblbridge.dll.
demo: deps
	@for preset in linux win32 win64; do \
	  cmake --preset $$preset >/dev/null && \
	  cmake --build --preset $$preset --parallel $(JOBS) --target run_demo || exit 1; \
	done
	@for preset in win32 win64; do \
	  cmake --build --preset $$preset --parallel $(JOBS) --target run_check || exit 1; \
	done

# Every test suite of every build, then the table's results compared
# across the native and the two Windows builds, then the distribution: the
# zip made twice and compared byte for byte, the zip used as a CMake
# package, the zip's pages checked (and their HTML, and the administrators'
# page against the zip's files), the commands of the zip's C and C++
# guide run as written, a release signed with a throwaway certificate, the
# tree's pages held to the tree and the contract's verdicts to the checker's
# own. The contract's verdicts (whose checker runs mostly wait on the faulty
# modules' time limits) and the zip rebuilt from its commit in a fresh clone
# (which needs none of build/) run beside the distribution's other checks,
# their lines printed after those. With 4 cores or more, the 32-bit Windows
# tests run beside the presets after them, their lines printed after those:
# each Wine prefix has one server, a single thread that its tests' Wine
# processes all wait on, so one preset's tests leave most cores idle. A
# Windows preset's Wine prefix is made
# while the preset builds (a fresh one takes some 12 s, which its first
# tests would otherwise wait for). The sanitizer runtimes of this toolchain
# fail on kernels with more address randomisation than they know, so the
# instrumented builds run with it turned off.
test: deps
	@aside=; trap '[ -z "$$aside" ] || kill $$aside 2>/dev/null' EXIT; \
	for preset in $(PRESETS); do \
	  echo "=== $$preset ==="; \
	  case $$preset in asan|tsan|fuzz) fixed="setarch $$(uname -m) -R" ;; *) fixed= ;; esac; \
	  case $$preset in win32|win64) tests=$(WINDOWS_TEST_JOBS) ;; *) tests=$(JOBS) ;; esac; \
	  $$fixed cmake --preset $$preset || exit 1; \
	  case $$preset in \
	    win32|win64) cmake/wine-run.sh build/$$preset/wineprefix cmd /c exit </dev/null >/dev/null 2>&1 & \
	      wine_ready=$$! ;; \
	    *) wine_ready= ;; \
	  esac; \
	  $$fixed cmake --build --preset $$preset --parallel $(JOBS); built=$$?; \
	  [ -z "$$wine_ready" ] || wait $$wine_ready || true; \
	  [ $$built -eq 0 ] || exit 1; \
	  if [ $$preset = win32 ] && [ $(JOBS) -ge 4 ]; then \
	    echo "(its tests run beside the presets after it; their lines come after theirs)"; \
	    ctest --preset $$preset --parallel $$tests >build/$$preset/make-test.log 2>&1 & aside=$$!; \
	  else \
	    $$fixed ctest --preset $$preset --parallel $$tests || exit 1; \
	  fi; \
	done; \
	if [ -n "$$aside" ]; then \
	  echo "=== win32's tests (beside the presets after it) ==="; \
	  wait $$aside; status=$$?; aside=; cat build/win32/make-test.log; [ $$status -eq 0 ]; \
	fi
	@bash tests/table/compare-results.sh build/linux build/win32 build/win64
	@bash tests/make-help.sh .
	@bash tests/dist/tree-pages.sh .
	@bash tests/dist/contract-verdicts.sh . build/dist-verdicts build/win32/wineprefix \
	  build/win32 build/win64 >build/dist-verdicts.log 2>&1 & verdicts=$$!; \
	echo "=== distribution ==="; \
	rebuild=; \
	bash tests/dist/reproducible-zip.sh . build/dist-reproducible && \
	{ bash tests/dist/rebuild-from-commit.sh . build/dist-reproducible/first/dblbridge-*-windows.zip \
	    build/dist-rebuild >build/dist-rebuild.log 2>&1 & rebuild=$$!; } && \
	bash tests/dist/zip-package.sh . build/dist-package build/win64/wineprefix && \
	bash tests/dist/zip-pages.sh . build/dist-pages && \
	bash tests/dist/zip-html.sh . build/dist-html && \
	bash tests/dist/administrators-page.sh . build/dist-admin build/win64/wineprefix && \
	bash tests/dist/c-and-cpp-guide.sh . build/dist-guide build/win64/wineprefix && \
	bash tests/dist/signed-release.sh . build/dist-signing build/win64/wineprefix \
	  build/win32 build/win64; \
	status=$$?; \
	if [ -n "$$rebuild" ]; then \
	  echo "=== the zip rebuilt from its commit (beside the checks above) ==="; \
	  wait $$rebuild || status=1; \
	  cat build/dist-rebuild.log; \
	fi; \
	echo "=== the contract's verdicts (beside the distribution's checks) ==="; \
	wait $$verdicts || status=1; \
	cat build/dist-verdicts.log; \
	exit $$status

# Fuzzes the native library for FUZZ_SECONDS (60 by default) on a copy of
# the seed corpus kept in build/fuzz/fuzz/corpus; crashes go to
# build/fuzz/fuzz/artifacts.
fuzz: deps
	@cmake --preset fuzz -DDBLBRIDGE_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null && \
	  setarch $$(uname -m) -R cmake --build --preset fuzz --parallel $(JOBS) --target run_fuzz

# Times the four operations against their bare steps, natively and for the
# 32-bit and the 64-bit dblbridge.dll under Wine, one build after the other,
# and prints the combined table. BENCH_CPU=LIST runs the timing on those CPUs
# only (a taskset list: 3, or 0,1).
BENCH_PRESETS := linux win32 win64
BENCH_CPU ?=
bench: deps
	@for preset in $(BENCH_PRESETS); do \
	  cmake --preset $$preset >/dev/null && \
	  cmake --build --preset $$preset --parallel $(JOBS) --target dblbridge_bench && \
	  $(if $(BENCH_CPU),taskset -c $(BENCH_CPU)) cmake --build --preset $$preset --target run_bench \
	    || exit 1; \
	done
	@sh bench/report.sh $(foreach preset,$(BENCH_PRESETS),build/$(preset)/bench/rows.txt)

# $(DIST_DIR)/dblbridge-<version>-windows.zip (dist/ by default), all in one
# folder dblbridge-<version>/: both modules with their checkers and import
# libraries, the header, the definition file, the VBA modules, the demo
# workbook and the add-in (written by the native build's dblbridge-office),
# the README and
# the guides, a CMake package and SHA256SUMS. The same commit gives the same
# zip byte for byte. With SIGN_PKCS12=<file.p12> SIGN_PASSWORD_FILE=<file>
# the modules and checkers are signed, time-stamped when SIGN_TIMESTAMP_URL
# is given; it prints which files it signed, and with what, as given.
DIST_DIR ?= dist
dist: deps
	@for preset in win32 win64; do \
	  cmake --preset $$preset >/dev/null && \
	  cmake --build --preset $$preset --parallel $(JOBS) --target dblbridge dblbridge_check || exit 1; \
	done
	@cmake --preset linux >/dev/null && \
	  cmake --build --preset linux --parallel $(JOBS) --target dblbridge_office_writer
	@cmake -DSOURCE_DIR=$(CURDIR) -DX86_BUILD=$(CURDIR)/build/win32 \
	  -DX64_BUILD=$(CURDIR)/build/win64 -DOUTPUT_DIR=$(abspath $(DIST_DIR)) \
	  -DOFFICE_WRITER=$(CURDIR)/build/linux/bin/dblbridge-office \
	  $(if $(SIGN_PKCS12),-DSIGN_PKCS12=$(abspath $(SIGN_PKCS12)) -DSIGN_PKCS12_AS_GIVEN=$(SIGN_PKCS12)) \
	  $(if $(SIGN_PASSWORD_FILE),-DSIGN_PASSWORD_FILE=$(abspath $(SIGN_PASSWORD_FILE))) \
	  $(if $(SIGN_TIMESTAMP_URL),-DSIGN_TIMESTAMP_URL=$(SIGN_TIMESTAMP_URL)) \
	  -P cmake/dist.cmake

clean:
	rm -rf build dist
