# The two commands of the README:
#   make run    builds and starts Tarnwick (a local Center and the agent)
#   make test   installs missing packages, builds with sanitizers and runs every test
#               (warnings are errors here)
BUILD      ?= build
TEST_BUILD ?= build-test
JOBS       ?= $(shell nproc)

.PHONY: all deps build run demo test release-test package screenshots bench bench-center fuzz clean

all: build

deps:
	@./scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	TARNWICK_BIN_DIR=$(BUILD)/bin ./scripts/run

# A Center and two headless agents in temporary directories pass a message through the relay.
demo: build
	TARNWICK_BIN_DIR=$(BUILD)/bin ./scripts/demo

# Configured every time, so that an older build directory gets warnings as errors too.
test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_TESTS=ON -DTARNWICK_WERROR=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The optimised build with its tests, as CI runs it next to the sanitizer build.
RELEASE_BUILD ?= build-release

release-test: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTARNWICK_TESTS=ON -DTARNWICK_WERROR=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	cd $(RELEASE_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The Debian package (CPack) from the Release build: programs in /usr/bin, manual pages,
# systemd units, example settings. Only what the package holds is built here, so the tests
# are left out unless the build directory already has them (as CI's has).
# TARNWICK_WITH_UI=OFF gives a package without the window and without Qt, for servers.
TARNWICK_WITH_UI ?= ON

package: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTARNWICK_WITH_UI=$(TARNWICK_WITH_UI)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target tarnwick tarnwick-center man_pages
	cd $(RELEASE_BUILD) && cpack
	@ls -1 $(RELEASE_BUILD)/tarnwick_*.deb

# The window's pictures in docs/screenshots/ (offscreen, no display needed).
screenshots:
	./scripts/screenshots

# The relay benchmark (docs/performance.md): a release build of its own, then every relay
# path side by side. BENCH_QUICK=1 runs small sizes for development.
BENCH_BUILD ?= build-bench
BENCH_JOBS  ?= 2

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DTARNWICK_TESTS=OFF -DTARNWICK_WITH_UI=OFF
	cmake --build $(BENCH_BUILD) -j $(BENCH_JOBS) --target tarnwick tarnwick-center bench_tools
	python3 bench/run.py --build $(BENCH_BUILD) $(if $(BENCH_QUICK),--quick) --command "make bench$(if $(BENCH_QUICK), BENCH_QUICK=1)"

# The Center capacity benchmark (docs/performance.md, "One Center's capacity"): 1000, 2000
# and 5000 fake agents against a fresh Center each. BENCH_QUICK=1 runs small sizes.
bench-center: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DTARNWICK_TESTS=OFF -DTARNWICK_WITH_UI=OFF
	cmake --build $(BENCH_BUILD) -j $(BENCH_JOBS) --target tarnwick-center tw-bench-center
	python3 bench/center.py --build $(BENCH_BUILD) $(if $(BENCH_QUICK),--quick) --command "make bench-center$(if $(BENCH_QUICK), BENCH_QUICK=1)"

# Fuzzing (README): libFuzzer with ASan and UBSan in a clang build of its own; every
# target runs FUZZ_SECONDS (a minute by default). FUZZ_TARGETS picks some of them.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF -DTARNWICK_WITH_UI=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	./scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(RELEASE_BUILD)
