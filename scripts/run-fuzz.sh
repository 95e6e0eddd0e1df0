#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS (default 60), then prints
# per target: executions, exec/s, corpus size, crashes, leaks, timeouts.
#
# Inputs that crash are left in build-fuzz/artifacts/<target>/; copy each into
# fuzz/regressions/<target>/ so that ctest replays it from then on.
#
# FUZZ_RUNS=N (used by make ci-extra) runs each target for N inputs from a fixed seed in one
# process instead of for a time, so that a CI run does the same work on every machine.
#
# clang 16 implements the C++20 concepts that libstdc++ 12 gates std::expected on, but does not
# advertise them in __cpp_concepts; the fuzzing build therefore sets the macro itself.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-60}
ONLY=${FUZZ_TARGETS:-}
RUNS=${FUZZ_RUNS:-}
BUILD=build-fuzz

bash scripts/install-deps.sh --fuzz
CC=clang-16 CXX=clang++-16 \
CXXFLAGS="-U__cpp_concepts -D__cpp_concepts=202002L" \
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLMEK_FUZZ=ON \
        -DTOLMEK_WERROR=OFF -DBUILD_TESTING=OFF "-DTOLMEK_SANITIZE=address;undefined" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target fuzzers >/dev/null

printf '%-12s %12s %10s %8s %8s %6s %9s\n' target executions exec/s corpus crashes leaks timeouts
status=0
for fuzzer in "$BUILD"/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  if [ -n "$ONLY" ] && [[ " $ONLY " != *" $name "* ]]; then continue; fi
  corpus="$BUILD/corpus/$name"; artifacts="$BUILD/artifacts/$name"; log="$BUILD/logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  started=$(date +%s)
  if [ -n "$RUNS" ]; then
    "$fuzzer" -runs="$RUNS" -seed=1 -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
              -artifact_prefix="$artifacts/" "$corpus" fuzz/regressions/"$name" >"$log" 2>&1 || true
  else
    # -fork keeps fuzzing past the first crash, so every crash of the run is collected.
    "$fuzzer" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
              -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
              -artifact_prefix="$artifacts/" "$corpus" fuzz/regressions/"$name" >"$log" 2>&1 || true
  fi
  elapsed=$(( $(date +%s) - started )); [ "$elapsed" -gt 0 ] || elapsed=1
  # The status lines ("#N: cov: ..."; in fork mode the parent's, which count every job) and the
  # final statistics give the executions.
  executions=$( (grep -oE '^#[0-9]+|^stat::number_of_executed_units: [0-9]+' "$log" || true) |
                grep -oE '[0-9]+$' | sort -n | tail -n 1)
  executions=${executions:-0}
  per_second=$(( executions / elapsed ))
  crashes=$(find "$artifacts" -name 'crash-*' | wc -l)
  leaks=$(find "$artifacts" -name 'leak-*' | wc -l)
  timeouts=$(find "$artifacts" -name 'timeout-*' | wc -l)
  files=$(find "$corpus" -type f | wc -l)
  printf '%-12s %12s %10s %8s %8s %6s %9s\n' "$name" "${executions:-0}" "$per_second" "$files" "$crashes" "$leaks" "$timeouts"
  [ $((crashes + leaks + timeouts)) -eq 0 ] || status=1
done
exit $status
