# One-word habits over CMake: make run, make test, make asan, make tsan.
JOBS ?= $(shell nproc)
CTEST_ARGS ?= --output-on-failure -j $(JOBS)

.PHONY: deps deps-test build build-tests run test asan tsan tsan-stress fuzz ci-extra install bench clean

# What the library, the tool and the demo need.
deps:
	@bash scripts/install-deps.sh

# Also what the tests need: PostgreSQL, openssl, GoogleTest and the Python environment .venv/.
deps-test:
	@bash scripts/install-deps.sh --test

# The library, the tool and the demo only: no tests, benchmarks or fuzz replays.
build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTOLMEK_BUILD_BENCH=OFF >/dev/null
	@cmake --build build -j $(JOBS) --target tolmek tolmek_cli tolmek_demo

run: build
	@./build/tolmek demo

# Everything, in the same build folder: the library, the tool, the demo, the tests, the fuzz
# replays and the benchmarks.
build-tests: deps-test
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DTOLMEK_BUILD_BENCH=ON >/dev/null
	@cmake --build build -j $(JOBS)

test: build-tests
	@cd build && ctest $(CTEST_ARGS)

asan: deps-test
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DTOLMEK_SANITIZE=address;undefined" >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest $(CTEST_ARGS)

tsan: deps-test
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLMEK_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1" ctest $(CTEST_ARGS)

# The concurrency tests alone under ThreadSanitizer, with the parallel sorts, joins and group-bys.
tsan-stress: deps-test
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLMEK_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target tolmek_api_tests tolmek_engine_tests
	@cd build-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1" \
	  ctest $(CTEST_ARGS) -R 'ConcurrencyStress|Channel|Parallel|Global|^GroupBy\.|^Join\.|^Sort\.'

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
# The benchmarks need only the build set of packages.
bench: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTOLMEK_BUILD_BENCH=ON >/dev/null
	@cmake --build build -j $(JOBS) --target csv_load_bench csv_parse_bench
	@./build/bench/csv_load_bench
	@./build/bench/csv_parse_bench

clean:
	rm -rf build build-asan build-tsan build-fuzz
