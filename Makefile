# Entry points. Each target installs what is missing, configures and builds.
JOBS      ?= $(shell nproc)
GENERATOR := -G Ninja
# Compiler cache keys relative to the checkout, so a clone in another folder (CI's)
# reuses what a build of the same sources elsewhere on this machine compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
FUZZ_SECONDS ?= 30
# Clean builds that no one debugs (CI's) can compile each folder's files in
# batches (UNITY=ON: a shorter clean build, a longer rebuild after editing one
# file) and keep line tables only (DEBUG_INFO=-g1: file and line in stack
# traces and test failures, no variables for a debugger). The machine code is
# the same either way. The development build keeps one compile per file and
# full debug information.
# LINKER=lld links with LLVM's linker (a few times faster than the default one).
UNITY      ?= OFF
DEBUG_INFO ?= -g
LINKER     ?=
# PCH=ON precompiles the test programs' GoogleTest headers (a shorter clean
# build; objects so compiled are not kept by the compiler cache).
PCH        ?= OFF
# WERROR=ON makes every compiler warning an error (CI builds so).
WERROR     ?= OFF
CONFIG_BUILD_OPTIONS = -DKRU_UNITY=$(UNITY) -DKRU_LINKER=$(LINKER) -DKRU_TEST_PCH=$(PCH) -DKRU_WERROR=$(WERROR)

.PHONY: all deps build test asan tsan fuzz bench run clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CONFIG_BUILD_OPTIONS) \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG"
	cmake --build build -j $(JOBS)

test: build
	bash scripts/with-display.sh ctest --test-dir build -j $(JOBS) --output-on-failure

# ASAN_TESTS="<folder> ..." limits the sanitizer build and run to the test
# programs of the named test folders (their kru_tests prefixes: package,
# script_compiler, ...) and the libraries they link; empty: the whole tree.
# .ci/run names the folders that parse outside input (docs/build-layout.md).
ASAN_TESTS ?=
empty :=
space := $(empty) $(empty)
asan_list = $(strip $(ASAN_TESTS))
ASAN_BUILD_TARGETS = $(if $(asan_list),--target $(addprefix tests_,$(asan_list)))
ASAN_TEST_LABELS = $(if $(asan_list),-L '^($(subst $(space),|,$(asan_list)))(_tsan)?$$')

# The leak checker does not follow __tls_get_addr: at the exit of a GL test its
# tracer read the thread storage of the GL driver that closing the display had
# unloaded, and crashed ("Tracer caught signal 11"). Static thread storage is
# still scanned.
asan: deps
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKRU_SANITIZE=ON $(CONFIG_BUILD_OPTIONS) \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 $(DEBUG_INFO)" -DCMAKE_C_FLAGS_DEBUG="$(DEBUG_INFO)" \
	  -DKRU_TEST_COMPILE_OPTIONS="-O0;$(DEBUG_INFO)"
	cmake --build build-asan -j $(JOBS) $(ASAN_BUILD_TARGETS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=intercept_tls_get_addr=0:suppressions=$(CURDIR)/scripts/lsan.supp \
	  bash scripts/with-display.sh ctest --test-dir build-asan -j $(JOBS) --output-on-failure $(ASAN_TEST_LABELS)

tsan: deps
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKRU_TSAN=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 bash scripts/with-display.sh ctest --test-dir build-tsan -j $(JOBS) --output-on-failure -L tsan

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKRU_FUZZ=ON -DKRU_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	bash scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DKRU_BENCH=ON -DKRU_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	bash scripts/with-display.sh bash scripts/run-benches.sh build-bench

# The player in the simulated headset, playing the bundled scene (the gallery's
# showcase, app/demo/gallery/showcase.kru, written by the build into
# build/demo/demo.pak) until its script stops the engine after 300 frames; the
# headset quits after RUN_END frames should the scene never stop.
# PACKAGE=path/to/scene.pak plays that package instead: it is copied beside
# the player (build/app/data/) and named in player.conf, as the bundled one is.
# The eyes and the companion window of frames 1 to RUN_FRAMES and of the
# frames RUN_LATER are left in build/run as left-NNNN, right-NNNN and
# companion-NNNN, each a .ppm and (RUN_FORMAT png) a .png of the same pixels;
# the run ends by naming the last frame's three images.
RUN_FRAMES ?= 5
RUN_LATER ?= 60 120 180 240
RUN_END ?= 20000
RUN_FORMAT ?= png
PACKAGE ?=
# What run builds first (empty: nothing; the README walk-through's test has
# built it already).
RUN_NEEDS ?= build
run_package = $(if $(strip $(PACKAGE)),$(abspath $(PACKAGE)),$(CURDIR)/build/demo/demo.pak)
run: $(RUN_NEEDS)
	@test -f "$(run_package)" || { echo "make run: no package $(run_package)" >&2; exit 1; }
	mkdir -p build/run build/app/data
	cp app/main/actions.json build/app/actions.json
	cp "$(run_package)" "build/app/data/$(notdir $(run_package))"
	echo "$(notdir $(run_package))" > build/app/data/player.conf
	rm -f build/run/*.ppm build/run/*.png
	{ echo "eye_size 1000 1000"; echo "tangents 1.5 1.5 1.5 1.5"; echo "ipd 0.064"; \
	  echo "end_after $(RUN_END)"; echo "dump_dir $(CURDIR)/build/run"; echo "dump_format $(RUN_FORMAT)"; \
	  echo "dump_frames $$(seq -s ' ' 1 $(RUN_FRAMES)) $(RUN_LATER)"; echo "call_log $(CURDIR)/build/run/calls.log"; } \
	  > build/run/headset.conf
	cd build/app && KRU_VR_SIM=$(CURDIR)/build/run/headset.conf bash $(CURDIR)/scripts/with-display.sh ./kru_player
	@bash scripts/run-images.sh build/run $(RUN_FORMAT) $(if $(strip $(PACKAGE)),,bundled)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
