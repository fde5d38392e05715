# Set-up, build and checks. Every target installs what it needs first, so
# `make demo` and `make test` work on a fresh Debian machine (run as root).

SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
PYTHON ?= python3
VENV := $(CURDIR)/.venv
VPY := $(VENV)/bin/python
BUILD_DIR := $(CURDIR)/build/py
# `make wheel`: the installable wheel (Release, no test binaries), built in
# its own folder so the editable build keeps its test options. The wheel as
# built goes to build/wheel-raw; build/dist holds only the repaired one.
WHEEL_DIR := $(CURDIR)/build/dist
WHEEL_RAW_DIR := $(CURDIR)/build/wheel-raw
# The platform tag: auditwheel's choice by default, the most portable
# manylinux policy the symbol versions allow.
WHEEL_PLAT ?= auto
SYSTEM_PACKAGES := g++ cmake ninja-build ccache pkg-config zlib1g-dev libzstd-dev libdeflate-dev libxxhash-dev libgtest-dev libyaml-dev libflatbuffers-dev libssl-dev libcurl4-openssl-dev
# What `make sanitize` and `make fuzz` need beyond that: clang with libFuzzer
# and the sanitizer runtimes, and llvm-symbolizer for readable reports.
SANITIZE_PACKAGES := clang libclang-rt-dev llvm
SANITIZE_DIR := $(CURDIR)/build/sanitize
# Seconds each fuzz target runs in `make fuzz`, the memory it may hold, and
# the largest single allocation an input of at most 4 KiB may cause (a
# Zstandard payload of that size may rightly expand to some 128 MiB).
FUZZ_SECONDS ?= 30
FUZZ_RSS_MB ?= 2048
FUZZ_MALLOC_MB ?= 512
# The targets `make fuzz` runs: every TESSMAR_FUZZ_TARGET of src/**/*_fuzz.cc
# unless narrowed. A target runs in the executable of the file that holds it.
FUZZ_TARGETS ?= $(sort $(shell grep -rhoE '^TESSMAR_FUZZ_TARGET\([A-Za-z0-9_]+\)' src --include='*_fuzz.cc' | sed -E 's/.*\((.*)\)/\1/'))

# Clones share one compiler cache: paths under the clone are hashed relative to it.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_COMPILERCHECK := content
# Precompiled headers: ccache caches the units that use them only with these.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc)

.PHONY: all system venv build test-servers test-data test layering test-cpp test-python typecheck stubs wheel demo bench clean build-times \
	sanitize-system sanitize-build sanitize fuzz

all: build

system sanitize-system: PACKAGES = $(SYSTEM_PACKAGES)
sanitize-system: PACKAGES += $(SANITIZE_PACKAGES)
system sanitize-system:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q "install ok installed" || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing system packages:" $$missing; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq && apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi

$(VENV)/.stamp: requirements.txt
	@test -x $(VPY) || $(PYTHON) -m venv $(VENV)
	@$(VPY) -m pip install -q --disable-pip-version-check -r requirements.txt
	@touch $@

venv: system $(VENV)/.stamp

build: venv
	@$(VPY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
	  -Cbuild-dir=$(BUILD_DIR) -Ccmake.define.TESSMAR_BUILD_TESTS=ON -e .

test-cpp: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(CMAKE_BUILD_PARALLEL_LEVEL) > $(BUILD_DIR)/ctest.log 2>&1; \
	  status=$$?; tail -n 3 $(BUILD_DIR)/ctest.log; \
	  if [ $$status -ne 0 ]; then grep -A30 -e '^The following tests FAILED' $(BUILD_DIR)/ctest.log; echo "C++ test output: $(BUILD_DIR)/ctest.log"; fi; exit $$status

# The object-store emulators the tests start besides the Python ones
# (moto, gcp-storage-emulator): azurite from its lockfile, with Debian's
# Node.js where none is installed.
SERVERS_DIR := $(CURDIR)/tests/servers
test-servers: $(SERVERS_DIR)/node_modules/.stamp
$(SERVERS_DIR)/node_modules/.stamp: $(SERVERS_DIR)/package-lock.json
	@command -v npm >/dev/null || { export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && \
	  apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null; }
	@cd $(SERVERS_DIR) && npm ci --no-audit --no-fund --loglevel=error >/dev/null
	@touch $@

# The wheel's own test (tests/python/test_wheel.py) installs the wheel of
# `make wheel` into a fresh environment; TESSMAR_SKIP_WHEEL_TEST=1 skips it
# where no package index is reachable.
# The QuickFIX data dictionaries the ZIdudi peer tests convert: its sdist,
# read with tarfile, never built, installed or imported.
test-data: venv
	@test -f build/test-data/quickfix-1.16.0.tar.gz || $(VPY) -m pip download -q --disable-pip-version-check \
	  --no-deps --no-binary :all: quickfix==1.16.0 -d build/test-data || true

test-python: build test-servers test-data $(if $(TESSMAR_SKIP_WHEEL_TEST),,wheel)
	@TESSMAR_WHEEL_DIR=$(WHEEL_DIR) $(VPY) -m pytest -q tests/python

# The repair copies the shared libraries the extension needs from the system
# (libzstd, libdeflate, libxxhash) into tessmar.libs/ and tags the wheel manylinux. It
# leaves pyarrow's libraries out: the extension finds those in the installed
# pyarrow through its `$ORIGIN/../pyarrow` rpath entry, which it keeps.
# auditwheel runs patchelf from the environment's bin folder; its progress
# lines are left out, its warnings and errors kept.
wheel: venv
	@rm -f $(WHEEL_DIR)/tessmar-*.whl $(WHEEL_RAW_DIR)/tessmar-*.whl
	@$(VPY) -m pip wheel . -q --disable-pip-version-check --no-deps --no-build-isolation \
	  -w $(WHEEL_RAW_DIR) -Cbuild-dir=$(CURDIR)/build/wheel
	@PATH=$(VENV)/bin:$$PATH $(VENV)/bin/auditwheel repair --plat $(WHEEL_PLAT) \
	  --exclude 'libarrow*.so.*' --exclude 'libparquet*.so.*' \
	  -w $(WHEEL_DIR) $(WHEEL_RAW_DIR)/tessmar-*.whl 2>&1 | sed -e '/^INFO:/d' -e '/^Fixed-up wheel/d' -e '/^$$/d'
	@ls -l $(WHEEL_DIR)/tessmar-*.whl | awk '{print "wheel:", $$NF, $$5, "bytes"}'

# The stubs against the built module (what stubtest cannot see is listed,
# with its reason, in python/stubtest_allowlist.txt), then the examples and
# the typed usage file and the package's own modules under mypy --strict.
typecheck: build
	@$(VPY) -m mypy.stubtest --mypy-config-file pyproject.toml \
	  --allowlist python/stubtest_allowlist.txt tessmar._native tessmar.enums
	@$(VPY) -m mypy --strict --config-file pyproject.toml --no-incremental python/tessmar examples tests/typing

# After adding native classes or members: the stub written afresh from the
# built module (tools/stubgen_native.py, with its table of hand-checked
# types) into build/stubs/, and how it differs from the committed one.
stubs: build
	@mkdir -p build/stubs
	@$(VPY) tools/stubgen_native.py build/stubs/_native.pyi build/stubs/enums.pyi
	@diff -u python/tessmar/_native.pyi build/stubs/_native.pyi && diff -u python/tessmar/enums.pyi build/stubs/enums.pyi && \
	  echo "the stubs are current" || \
	  echo "review the lines above, then: cp build/stubs/*.pyi python/tessmar/"

# The folder layering (tools/layering.py): prints the header-level graph of the
# src/ folders and fails on an include cycle, on a mutual pair of folders or a
# folder in the header knot beyond tools/layering_known.txt, and on an include
# of a binding family from python/src/lib. Needs no build.
layering:
	@$(PYTHON) tools/layering.py

test: layering test-cpp test-python typecheck

demo: build
	@$(VPY) examples/demo.py

# numpy's OpenBLAS keeps a pool of spinning threads in every process that
# imports pyarrow; both sides of a bench row run beside it, so it is held to
# one thread and the figures measure the rows alone.
bench: build
	@for f in bench/bench_*.py; do OPENBLAS_NUM_THREADS=1 $(VPY) $$f || exit 1; done
	@for b in $(BUILD_DIR)/tessmar_bench_*; do [ ! -x $$b ] || $$b || exit 1; done

# The hostile-input build: clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# libFuzzer coverage, in its own folder so the normal build stays fast.
$(SANITIZE_DIR)/build.ninja: | sanitize-system $(VENV)/.stamp
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DPython_EXECUTABLE=$(VPY) \
	  -DTESSMAR_BUILD_TESTS=ON -DTESSMAR_BUILD_BENCHES=OFF -DTESSMAR_SANITIZE=ON -DTESSMAR_FUZZ=ON >/dev/null

sanitize-build: sanitize-system venv $(SANITIZE_DIR)/build.ninja
	@cmake --build $(SANITIZE_DIR)
	@rm -rf $(SANITIZE_DIR)/python && mkdir -p $(SANITIZE_DIR)/python/tessmar
	@ln -s $(CURDIR)/python/tessmar/* $(SANITIZE_DIR)/python/tessmar/
	@ln -s $(SANITIZE_DIR)/_native*.so $(SANITIZE_DIR)/python/tessmar/

# The C++ tests keep leak detection on. The interpreter and the pyarrow wheel
# are not instrumented: the Python suite preloads the sanitizer runtime, does
# not count the interpreter's deliberate leaks, and reads the package from the
# sanitized build only (-S keeps the editable install of `make build` away).
# The import test of an interpreter with no environment at all is left to
# `make test`: the sanitized module is found through PYTHONPATH and needs the
# preloaded runtime, which such an interpreter has neither of. A refused huge
# allocation comes back as a failure, as it does in release builds, so the
# tests of the allocation guards run under the sanitizer too.
SANITIZE_ENV := UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ASAN_OPTIONS=abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:allocator_may_return_null=1
sanitize: sanitize-build
	@$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(CMAKE_BUILD_PARALLEL_LEVEL) > $(SANITIZE_DIR)/ctest.log 2>&1; \
	  status=$$?; tail -n 3 $(SANITIZE_DIR)/ctest.log; \
	  if [ $$status -ne 0 ]; then grep -A30 -e '^The following tests FAILED' $(SANITIZE_DIR)/ctest.log; echo "C++ test output: $(SANITIZE_DIR)/ctest.log"; fi; exit $$status
	@$(SANITIZE_ENV):detect_leaks=0 \
	  LD_PRELOAD=$$(clang++ -print-file-name=libclang_rt.asan-x86_64.so) \
	  PYTHONPATH=$(SANITIZE_DIR)/python:$$($(VPY) -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])') \
	  $(VPY) -S -m pytest -q -p no:cacheprovider --capture=sys tests/python \
	  --deselect tests/python/test_module.py::test_import_in_fresh_interpreter_without_environment

# Each target runs for FUZZ_SECONDS from its corpus; the inputs it finds that
# reach code the corpus does not (new edges; hit counts are left out, so the
# corpus stays small) are merged into tests/corpus/<target>/, and what crashes is
# kept in build/sanitize/fuzz-findings/<target>/ to be fixed and then added
# to the corpus. `make -j4 fuzz` runs four targets at a time.
fuzz: $(addprefix fuzz-,$(FUZZ_TARGETS))
	@echo "fuzzed $(words $(FUZZ_TARGETS)) targets for $(FUZZ_SECONDS) s each"

fuzz-%: sanitize-build
	@set -e; t=$*; file=$$(grep -rlE "^TESSMAR_FUZZ_TARGET\($$t\)" src --include='*_fuzz.cc' | head -n 1); \
	if [ -z "$$file" ]; then echo "fuzz $$t: no such target in src/**/*_fuzz.cc"; exit 1; fi; \
	bin=$(SANITIZE_DIR)/tessmar_fuzz_$$(basename $$file _fuzz.cc); corpus=tests/corpus/$$t; export TESSMAR_FUZZ_TARGET=$$t; \
	work=$(SANITIZE_DIR)/fuzz-work/$$t; found=$(SANITIZE_DIR)/fuzz-findings/$$t; \
	log=$(SANITIZE_DIR)/fuzz-logs/$$t.log; \
	rm -rf $$work; mkdir -p $$work $$corpus $$found $$(dirname $$log); \
	opts="-rss_limit_mb=$(FUZZ_RSS_MB) -malloc_limit_mb=$(FUZZ_MALLOC_MB) -max_len=4096 -timeout=10"; \
	if ! $$bin $$opts -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$$found/ $$work $$corpus >$$log 2>&1; then \
	  echo "fuzz $$t: FINDING, see $$log and $$found/"; tail -n 30 $$log; exit 1; \
	fi; \
	before=$$(ls $$corpus | wc -l); \
	$$bin $$opts -merge=1 -use_counters=0 $$corpus $$work >>$$log 2>&1; \
	echo "fuzz $$t: $$(grep -o 'stat::number_of_executed_units: *[0-9]*' $$log | grep -o '[0-9]*$$') runs in $(FUZZ_SECONDS) s, corpus $$before -> $$(ls $$corpus | wc -l)"

# The cold build at -j2 without the compiler cache in build/times, the 20
# slowest translation units, and the rebuild after touching one .cc.
build-times: venv
	@tools/build_times.sh $(VPY) $(CURDIR)/build/times

clean:
	rm -rf build
