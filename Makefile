# One-word habits over CMake: make run, make test, make asan, make tsan.
JOBS ?= $(shell nproc)
CTEST_ARGS ?= --output-on-failure -j $(JOBS)

.PHONY: deps build run test asan tsan tsan-stress fuzz ci-extra install clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build -j $(JOBS)

run: build
	@./build/tolmek demo

test: build
	@cd build && ctest $(CTEST_ARGS)

asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DTOLMEK_SANITIZE=address;undefined" >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest $(CTEST_ARGS)

tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLMEK_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1" ctest $(CTEST_ARGS)

# The concurrency tests alone under ThreadSanitizer.
tsan-stress: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLMEK_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target tolmek_api_tests tolmek_engine_tests
	@cd build-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1" \
	  ctest $(CTEST_ARGS) -R 'ConcurrencyStress|Channel|Parallel|Global'

# Runs every fuzz target for FUZZ_SECONDS (default 60) each and prints a summary.
FUZZ_SECONDS ?= 60
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/run-fuzz.sh

# What CI runs after make test: the suite under AddressSanitizer and UBSan, the concurrency tests
# under ThreadSanitizer, and every fuzz target for a fixed number of inputs from a fixed seed
# after replaying its corpus and regression inputs.
CI_FUZZ_RUNS ?= 2000
ci-extra: asan tsan-stress
	@FUZZ_RUNS=$(CI_FUZZ_RUNS) bash scripts/run-fuzz.sh

# Installs into PREFIX (default /usr/local): library with SONAME, header, tool, pkg-config file
# and CMake package.
PREFIX ?= /usr/local
install: build
	@cmake --install build --prefix $(PREFIX)

# CSV load and parse throughput on the shared benchmark data (../shared/bench/peers.sh data).
bench: build
	@./build/bench/csv_load_bench
	@./build/bench/csv_parse_bench

clean:
	rm -rf build build-asan build-tsan build-fuzz
