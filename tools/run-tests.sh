#!/usr/bin/env bash
# The whole test suite as CI runs it: sanitizer builds, the bounded fuzz run, then the
# release build of everything that ships with its tests. Each build keeps its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-debian.sh

jobs=${TARNWICK_JOBS:-2}
fuzz_seconds=${TARNWICK_FUZZ_SECONDS:-60}

configure() { # folder, extra cmake arguments...
    local folder=$1
    shift
    cmake -S . -B "$folder" -DTARNWICK_BUILD_BENCHMARKS=OFF -DTARNWICK_BUILD_TOOLS=OFF "$@" >/dev/null
}

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZERS=address,undefined
cmake --build build-asan --target tarnwick_tests tarnwick_realtime_tests -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -j "$jobs" --output-on-failure

echo "== ThreadSanitizer"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZERS=thread
cmake --build build-tsan --target tarnwick_tests tarnwick_realtime_tests -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir build-tsan -j "$jobs" --output-on-failure -R 'Concurrency|Realtime'

echo "== Fuzzing the saved-state reader for ${fuzz_seconds}s"
configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTARNWICK_FUZZ=ON -DTARNWICK_SANITIZERS=address,undefined
cmake --build build-fuzz --target tarnwick_fuzz_state -j "$jobs"
corpus=$(mktemp -d)
cp tests/fuzz/corpus/state/* "$corpus"/
# A hang counts as a failure too (-timeout); what fails is kept in build-fuzz/ for a fixture.
ASAN_OPTIONS=detect_leaks=0 ./build-fuzz/tests/tarnwick_fuzz_state "$corpus" -artifact_prefix=build-fuzz/ \
    -max_total_time="$fuzz_seconds" -timeout=10 -max_len=4096 -print_final_stats=1 2>&1 | tail -n 15
rm -rf "$corpus"

echo "== Release build: plug-ins, tools and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
