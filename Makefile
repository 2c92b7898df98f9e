# Entry points. Each target installs what is missing, configures and builds.
JOBS      ?= $(shell nproc)
GENERATOR := -G Ninja
FUZZ_SECONDS ?= 30

.PHONY: all deps build test asan tsan fuzz bench run clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

test: build
	bash scripts/with-display.sh ctest --test-dir build -j $(JOBS) --output-on-failure

asan: deps
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKRU_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  bash scripts/with-display.sh ctest --test-dir build-asan -j $(JOBS) --output-on-failure

tsan: deps
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKRU_TSAN=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j $(JOBS) --output-on-failure -L tsan

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKRU_FUZZ=ON -DKRU_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	bash scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DKRU_BENCH=ON -DKRU_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	bash scripts/with-display.sh bash scripts/run-benches.sh build-bench

run: build
	@echo "make run: the player is not built yet; nothing to play." >&2
	@exit 1

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
