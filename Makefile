# Thin wrapper over CMake. `make test` is what CI runs.
NPROC := $(shell nproc 2>/dev/null || echo 2)
TEST_BUILD ?= build/test
RELEASE_BUILD ?= build/release
FUZZ_BUILD ?= build/fuzz
SAMPLE ?= resources/sample-project
PREFIX ?= /usr/local
# The test build keeps both sanitizers on every test; -O0 with line tables
# only, since optimising sanitized code is most of a cold build's cost. It
# compiles with clang, which emits unoptimised code faster than g++ and
# instantiates the precompiled header's templates once, and links with lld:
# together half the cold test tree of g++. The release build stays on g++.
# Sources per unity batch, read when a build folder is first configured.
# A developer's tree keeps batches small, so that an edit rebuilds a handful
# of files. CI builds each tree once from cold and asks for large batches
# (.ci/run), which parse the shared headers and emit their instantiations a
# few times per target instead of once per six sources.
UNITY_BATCH ?= 6
TEST_FLAGS := -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
  -DCMAKE_BUILD_TYPE=Debug -DZAZUV_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DZAZUV_PCH=ON \
  -DZAZUV_UNITY_BATCH=$(UNITY_BATCH)
RELEASE_FLAGS := -DCMAKE_BUILD_TYPE=Release -DZAZUV_TESTS=OFF -DZAZUV_UNITY_BATCH=$(UNITY_BATCH)

# Let ccache share objects between clones in different folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
# ccache caches compiles that use the precompiled header only when told that
# its defines and time stamps may be taken from the header's own hash.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: setup test build install run bench fuzz clean

setup:
	bash scripts/setup

$(TEST_BUILD)/build.ninja:
	cmake -S . -B $(TEST_BUILD) -G Ninja $(TEST_FLAGS)

# Two tests more than there are cores: the end-to-end tests spend much of
# their time waiting on servers, windows and child programs (on two cores
# the tests took 208 s with two at a time and 132 s with four).
test: setup $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(TEST_BUILD) --output-on-failure -j$$(( $(NPROC) + 2 ))

$(RELEASE_BUILD)/build.ninja:
	cmake -S . -B $(RELEASE_BUILD) -G Ninja $(RELEASE_FLAGS)

# The set-up first, as for the tests: without the PDF engine's packages the
# tree builds and installs, but cannot write PDF.
build: setup $(RELEASE_BUILD)/build.ninja
	cmake --build $(RELEASE_BUILD)

# The release build into PREFIX: the programs in bin/, the desktop entry,
# icons and AppStream metadata below share/, the PDF engine in share/zazuv.
install: setup build
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX)

run: setup build
	@bash scripts/run-desktop $(RELEASE_BUILD)/src/desktop/zazuv $(SAMPLE) $(RELEASE_BUILD)

# The benchmarks build only here, so CI's release build leaves them out.
bench: setup build
	ZAZUV_BENCH=1 bash scripts/setup
	cmake -S . -B $(RELEASE_BUILD) -DZAZUV_BENCH=ON >/dev/null
	cmake --build $(RELEASE_BUILD)
	bash bench/run

$(FUZZ_BUILD)/build.ninja:
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZAZUV_TESTS=OFF -DZAZUV_FUZZ=ON

# Runs every fuzz target for FUZZ_SECONDS (default 60) each. clang 19 is the
# first Debian clang whose C++23 mode offers std::expected with libstdc++ 12.
fuzz: setup $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD)
	bash fuzz/run $(FUZZ_BUILD) $${FUZZ_SECONDS:-60}

clean:
	rm -rf build
