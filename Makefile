# Corvel — top-level commands. `make run` starts the program, `make test` runs the test suite.
BUILD       ?= build
GENERATOR   ?= Ninja
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=
export CCACHE_BASEDIR  ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps build run test check-asan check-tsan fuzz bench clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G $(GENERATOR) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Corvel on the demo bench (a simulated H-bridge module and boot-loader device on vcan0, with a CAN
# bus of their own): the GUI when a display is present; without one the program says so and reads
# standard input.
run: build
	$(BUILD)/bin/corvel -e "bench demo" $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

check-asan: deps
	cmake -S . -B build-asan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DCORVEL_SANITIZE=address -DCORVEL_BENCHMARKS=OFF
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 600

check-tsan: deps
	cmake -S . -B build-tsan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DCORVEL_SANITIZE=thread -DCORVEL_BENCHMARKS=OFF
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) --timeout 600

# libFuzzer targets (clang), each then run for FUZZ_SECONDS, FUZZ_JOBS at a time, with a table of
# figures at the end (scripts/run-fuzzers.sh). FUZZ_SECONDS=0 only builds.
FUZZ_SECONDS ?= 600
FUZZ_JOBS    ?= 2
FUZZ_CPU_SECONDS ?= 0
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCORVEL_FUZZ=ON -DCORVEL_SANITIZE=address -DCORVEL_TESTS=OFF -DCORVEL_BENCHMARKS=OFF -DCORVEL_GUI=OFF
	cmake --build build-fuzz -j $(JOBS)
	@if [ "$(FUZZ_SECONDS)" != 0 ]; then FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_CPU_SECONDS=$(FUZZ_CPU_SECONDS) bash scripts/run-fuzzers.sh build-fuzz; fi

bench: build
	@for b in $(BUILD)/benchmarks/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
