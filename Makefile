# Thin wrapper over CMake. `make run` runs the main job; `make test` builds
# everything and passes the tests, plain and under the sanitizers, then
# fuzzes each loader for a minute.
BUILD      ?= build
BUILD_SAN  ?= build-san
BUILD_FUZZ ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
# Seconds each fuzz target runs for with `make fuzz`.
FUZZ_SECONDS ?= 300
FUZZ_TARGETS := scenario formats hlr_line distribution readers

.PHONY: all deps bench-deps configure build build-san build-fuzz run test test-plain test-san fuzz \
        install package bench profile format docs clean

all: build

# The lists of scripts/install-deps.sh a target needs, which hold for what
# it builds on: `make run` only what running needs; everything else builds
# the tests too, and `make test` runs the tools beside kestrom.
DEPS ?= run
build build-san build-fuzz fuzz test test-plain test-san install docs package: DEPS = run tools test

deps:
	@./scripts/install-deps.sh $(DEPS)

# Only the benchmarks and profiles need these (ns-3, perf, valgrind, ...).
bench-deps:
	@./scripts/install-bench-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_WERROR=ON $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

build-san: deps
	@cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DKS_SANITIZE=ON -DKS_BUILD_BENCH=OFF -DKS_WERROR=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD_SAN) -j $(JOBS)

# The libFuzzer targets (fuzz/), built with clang with ASan and UBSan.
build-fuzz: deps
	@cmake -S . -B $(BUILD_FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_FUZZ=ON -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF -DKS_WERROR=ON \
	  $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: build-fuzz
	@./scripts/fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Only the runner and the model libraries; the build's chatter goes to a
# log that is shown when the build fails.
run: configure
	@cmake --build $(BUILD) --target kestrom_runner -j $(JOBS) >$(BUILD)/run-build.log 2>&1 \
	  || { cat $(BUILD)/run-build.log; exit 1; }
	@$(BUILD)/bin/kestrom run

test-plain: build
	@ctest --test-dir $(BUILD) --no-tests=error --output-on-failure -j $(JOBS)

test-san: build-san
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_SAN) --no-tests=error --output-on-failure -j $(JOBS)

test: test-plain test-san
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=60

# Puts kestrom on the PATH: the runner, the kernels, the deliverables and
# the SDK (headers, CMake package, pkg-config file) under PREFIX.
PREFIX ?= /usr/local
install: build
	@if [ -w "$(PREFIX)" ] || [ "$$(id -u)" = 0 ]; then \
	  cmake --install $(BUILD) --prefix "$(PREFIX)" >/dev/null; \
	else \
	  sudo cmake --install $(BUILD) --prefix "$(PREFIX)" >/dev/null; \
	fi
	@echo "installed under $(PREFIX): $(PREFIX)/bin/kestrom"

# The Debian packages kestrom and kestrom-mpi, from CPack, in $(BUILD).
package: build
	@cd $(BUILD) && cpack >/dev/null && ls $(CURDIR)/$(BUILD)/*.deb

bench: build bench-deps
	@$(BUILD)/bin/kestrom_bench
	@$(BUILD)/bin/links_bench
	@$(BUILD)/bin/radio_bench
	@$(BUILD)/bin/dist_bench
	@$(BUILD)/bin/network_bench
	@BUILD=$(abspath $(BUILD)) ./bench/hold_compare.sh
	@$(BUILD)/bin/copies_bench
	@BUILD=$(abspath $(BUILD)) ./bench/study_bench.sh

profile: build bench-deps
	@BUILD=$(abspath $(BUILD)) ./bench/profile.sh

# The model reference, from the models' own declarations, and the images
# of docs/img, drawn by the commands shown beside them in the docs (a test
# fails while either is out of step), and the inspector's screenshots.
docs: build
	@$(BUILD)/bin/kestrom models --markdown > docs/models.md
	@python3 scripts/docs_images.py write $(BUILD)/bin/kestrom
	@if [ -f $(BUILD)/share/kestrom/web/index.html ]; then \
	  KESTROM=$(abspath $(BUILD))/bin/kestrom KESTROM_WEB_DIR=$(abspath $(BUILD))/share/kestrom/web \
	  KESTROM_NODE_MODULES=$(abspath $(BUILD))/web-deps/node_modules node web/test/shoot.mjs docs/img; \
	else echo "docs: the inspector's page is not built (npm): its screenshots are left as they are"; fi

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp' '*.h')

clean:
	@rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)
