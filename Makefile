# Set-up, build and checks. Every target installs what it needs first, so
# `make demo` and `make test` work on a fresh Debian machine (run as root).

SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
PYTHON ?= python3
VENV := $(CURDIR)/.venv
VPY := $(VENV)/bin/python
BUILD_DIR := $(CURDIR)/build/py
SYSTEM_PACKAGES := g++ cmake ninja-build ccache pkg-config zlib1g-dev libzstd-dev libxxhash-dev libgtest-dev libyaml-dev

# Clones share one compiler cache: paths under the clone are hashed relative to it.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_COMPILERCHECK := content
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc)

.PHONY: all system venv build test test-cpp test-python demo bench clean

all: build

system:
	@missing=$$(for p in $(SYSTEM_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q "install ok installed" || echo $$p; done); \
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
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(CMAKE_BUILD_PARALLEL_LEVEL) | tail -n 3

test-python: build
	@$(VPY) -m pytest -q tests/python

test: test-cpp test-python

demo: build
	@$(VPY) examples/demo.py

bench: build
	@for f in bench/*.py; do $(VPY) $$f || exit 1; done
	@for b in $(BUILD_DIR)/tessmar_bench_*; do [ ! -x $$b ] || $$b || exit 1; done

clean:
	rm -rf build
