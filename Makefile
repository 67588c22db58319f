# Newcomers need two commands: `scripts/make run` and `scripts/make test` (make
# itself may be missing on a fresh system). Both set up the machine first.
SHELL := /bin/bash
# The pinned Node.js and npm (scripts/setup-node) come before any other.
export PATH := $(CURDIR)/.tools/bin:$(PATH)
JOBS ?= $(shell nproc)
# The suites wait on servers, timers and the page far more than they
# compute, and hold on a busy machine: twice as many run at once as there
# are cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
BUILD ?= build
FUZZ_SECONDS ?= 60
GENERATOR := -G Ninja
# Optimised without debug info: most of the build time goes to debug info
# of template-heavy code. Override for a debugging build, e.g.
# `make build BUILD_TYPE=RelWithDebInfo`.
BUILD_TYPE ?= Release
RELEASE_FLAGS := -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
# Sources are compiled in batches of eight: the headers and the templates
# they share are parsed and generated once per batch, which takes the build
# to a fraction of its time. `make build UNITY=OFF` compiles file by file.
UNITY ?= ON
UNITY_FLAGS := -DCMAKE_UNITY_BUILD=$(UNITY) -DCMAKE_UNITY_BUILD_BATCH_SIZE=8
WEB := apps/desktop/web

.PHONY: all help setup setup-run web build build-app build-asan build-tsan run install package \
        test check test-unit test-asan test-tsan test-fuzz test-web lint-web test-e2e bench \
        format format-cxx format-web clean

all: build

help:
	@echo "make run        installs what running needs, builds the program and starts it"
	@echo "make test       installs what testing needs, builds everything, runs every suite"
	@echo "make build      builds the program, the test suites and the benchmarks"
	@echo "make check      the source checks: layer order, the bridge's types, C++ format, the pinned Node.js"
	@echo "make test-web   the page's unit tests and its lint"
	@echo "make test-e2e   the end-to-end tests in headless Chromium"
	@echo "make test-tsan  the unit and integration suites under ThreadSanitizer"
	@echo "make bench      the benchmarks against OpenSSH"
	@echo "make install    installs the program under PREFIX (/usr/local)"
	@echo "make package    builds the Debian package in $(BUILD)/"
	@echo "make format     formats the C++ sources and the page"
	@echo "make clean      removes the build folders"

# What building, running and packaging need; `setup` adds what the tests
# need.
setup-run:
	@scripts/setup run

setup: setup-run
	@scripts/setup test

# The page is built first: the application embeds its assets. It is built
# again only when a file of it, or a list its types are written from, is
# newer than the last build, so that a later `make build` does not embed and
# link the same page again.
web: setup-run
	@cd $(WEB) && if [ ! -f dist/index.html ] || [ -n "$$(find . ../*.json \( -path ./node_modules -o -path ./dist \) \
	    -prune -o -newer dist/index.html -print -quit)" ]; then npm run --silent build >/dev/null; fi

configure = cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(RELEASE_FLAGS) \
	    $(UNITY_FLAGS) $(1) >/dev/null

build: setup web
	@$(call configure,-DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=ON)
	@cmake --build $(BUILD) -j $(JOBS)

# The program alone: a first `make run` builds no test suite or benchmark
# (a build folder that has them keeps them).
build-app: web
	@if [ -f $(BUILD)/CMakeCache.txt ]; then $(call configure,); \
	 else $(call configure,-DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF); fi
	@cmake --build $(BUILD) -j $(JOBS) --target corvane

# One clang build serves the sanitizer run of the unit and integration tests
# and the fuzzers: everything is compiled with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage instrumentation.
build-asan: setup
	@CC=clang-16 CXX=clang++-16 cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" \
	    -DCORVANE_SANITIZE=ON -DCORVANE_FUZZ=ON -DCORVANE_BUILD_APP=OFF -DCORVANE_BUILD_BENCH=OFF \
	    $(UNITY_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)

# ThreadSanitizer has a build of its own (it does not combine with
# AddressSanitizer), for `make test-tsan` only; the application is left out
# as in build-asan.
build-tsan: setup
	@CC=clang-16 CXX=clang++-16 cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" \
	    -DCORVANE_TSAN=ON -DCORVANE_BUILD_APP=OFF -DCORVANE_BUILD_BENCH=OFF \
	    $(UNITY_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS)

run: build-app
	@$(BUILD)/apps/desktop/shell/corvane

# The program, its desktop entry and its icons, under PREFIX (staged under
# DESTDIR when that is set), e.g. `make install PREFIX=$$HOME/.local`.
PREFIX ?= /usr/local
install: build-app
	@cmake --build $(BUILD) -j $(JOBS) --target corvane-icons
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package corvane-desktop_VERSION_ARCH.deb, written to $(BUILD).
package: build-app
	@cmake --build $(BUILD) -j $(JOBS) --target corvane-icons
	@cd $(BUILD) && cpack --config CPackConfig.cmake

# The page's checks and unit tests take about one core, mostly for ESLint:
# they run beside the C++ build instead of after it.
test: check
	@$(MAKE) --no-print-directory -j2 --output-sync=target build test-web
	@$(MAKE) --no-print-directory test-unit test-asan test-fuzz test-e2e
	@echo "all tests passed"

# The source tree's own rules: includes follow the layer order, the page's
# types of what crosses the bridge are what the lists give and the records'
# field tables what the record list declares, and every C++ file is
# formatted as .clang-format says.
CXX_SOURCES = git ls-files -z -- '*.h' '*.cpp'
check: setup
	@scripts/check-node-engines
	@scripts/check-layers
	@cd $(WEB) && node scripts/bridgeTypes.mjs --check
	@scripts/check-records
	@$(CXX_SOURCES) | xargs -0 clang-format --dry-run -Werror

# ctest starts the longest tests first once it knows their times; a fresh
# build takes them from a past run (tests/costs/), so that no long test
# starts last and holds its stage open alone. ctest keeps them up to date.
seed_test_costs = mkdir -p $(1)/Testing/Temporary && \
	{ [ -f $(1)/Testing/Temporary/CTestCostData.txt ] || \
	  cp tests/costs/$(2).txt $(1)/Testing/Temporary/CTestCostData.txt; }

test-unit: build
	@$(call seed_test_costs,$(BUILD),release)
	@ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) --timeout 600

test-web: web lint-web
	@cd $(WEB) && npm test --silent

# Prettier and ESLint for the page and the end-to-end suites: any finding fails.
lint-web: setup
	@cd $(WEB) && npm run --silent format:check && npm run --silent lint
	@cd tests/e2e && npm run --silent format:check && npm run --silent lint

test-asan: build-asan
	@$(call seed_test_costs,build-asan,sanitizer)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir build-asan -L 'unit|integration' --output-on-failure -j $(TEST_JOBS) --timeout 600

# The unit and integration suites under ThreadSanitizer; not part of
# `make test`. A report fails its test (the runtime's exit code 66). The
# runtime does not find the symbolizer by itself here: it is named.
SYMBOLIZER := $(firstword $(wildcard /usr/lib/llvm-16/bin/llvm-symbolizer /usr/bin/llvm-symbolizer))
TSAN_OPTIONS := second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp \
	$(if $(SYMBOLIZER),external_symbolizer_path=$(SYMBOLIZER))
test-tsan: build-tsan
	@$(call seed_test_costs,build-tsan,tsan)
	@TSAN_OPTIONS="$(TSAN_OPTIONS)" \
	    ctest --test-dir build-tsan -L 'unit|integration' --output-on-failure -j $(TEST_JOBS) --timeout 600

test-fuzz: build-asan
	@scripts/run-fuzzers build-asan/fuzz $(FUZZ_SECONDS)

test-e2e: build
	@if [ -f tests/e2e/package.json ]; then E2E_REQUIRED=1 scripts/run-e2e $(BUILD); fi

bench: build
	@scripts/run-bench $(BUILD)

# Rewrites the sources in the house format.
format: format-cxx format-web

format-cxx: setup
	@$(CXX_SOURCES) | xargs -0 clang-format -i

format-web: setup
	@cd $(WEB) && npm run --silent format
	@cd tests/e2e && npm run --silent format

clean:
	rm -rf build build-asan build-tsan $(WEB)/dist
