# Thin wrapper over CMake. `make run` runs the main job; `make test` builds
# everything and passes the tests, plain and under the sanitizers.
BUILD      ?= build
BUILD_SAN  ?= build-san
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all deps bench-deps build build-san run test test-plain test-san bench profile format clean

all: build

deps:
	@./scripts/install-deps.sh

# Only the benchmarks and profiles need these (ns-3, perf, valgrind, ...).
bench-deps:
	@./scripts/install-bench-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-san: deps
	@cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DKS_SANITIZE=ON -DKS_BUILD_BENCH=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD_SAN) -j $(JOBS)

run: build
	@$(BUILD)/bin/kestrom run

test-plain: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-san: build-san
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

test: test-plain test-san

bench: build bench-deps
	@$(BUILD)/bin/kestrom_bench
	@$(BUILD)/bin/links_bench
	@$(BUILD)/bin/dist_bench
	@$(BUILD)/bin/network_bench
	@BUILD=$(abspath $(BUILD)) ./bench/hold_compare.sh
	@$(BUILD)/bin/copies_bench

profile: build bench-deps
	@BUILD=$(abspath $(BUILD)) ./bench/profile.sh

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp' '*.h')

clean:
	@rm -rf $(BUILD) $(BUILD_SAN)
