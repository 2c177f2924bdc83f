#!/usr/bin/env bash
# The whole test suite as CI runs it: sanitizer builds, bounded fuzz runs, then the release
# build of everything that ships with its tests. Each build keeps its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-debian.sh

jobs=${TARNWICK_JOBS:-2}
fuzz_seconds=${TARNWICK_FUZZ_SECONDS:-120}
# Every sanitizer report is fatal but JUCE's own harmless ones, listed in tests/ubsan.supp.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

configure() { # folder, extra cmake arguments...
    local folder=$1
    shift
    cmake -S . -B "$folder" -DTARNWICK_BUILD_BENCHMARKS=OFF -DTARNWICK_BUILD_TOOLS=OFF "$@" >/dev/null
}

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZERS=address,undefined
cmake --build build-asan --target tarnwick_tests tarnwick_realtime_tests -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure

echo "== ThreadSanitizer: the tests that run audio beside host threads"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZERS=thread
cmake --build build-tsan --target tarnwick_tests tarnwick_realtime_tests -j "$jobs"
ctest --test-dir build-tsan -j "$jobs" --output-on-failure -R 'Concurrency|Realtime|Lifetime'

echo "== Fuzzing the state, settings and audio-file readers"
configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTARNWICK_FUZZ=ON -DTARNWICK_SANITIZERS=address,undefined -DTARNWICK_BUILD_TOOLS=ON
cmake --build build-fuzz --target tarnwick_fuzz_state tarnwick_fuzz_settings tarnwick_fuzz_audio_input -j "$jobs"
# A fixed seed and count of inputs make each run repeatable; the time cap only shortens it.
for run in state:200000 settings:80000 audio_input:100000; do
    target=${run%%:*}
    corpus=$(mktemp -d)
    cp tests/fuzz/corpus/"${target%_input}"/* "$corpus"/
    echo "-- $target"
    # A hang fails too (-timeout); a failing input is kept in build-fuzz/ to become a fixture.
    ASAN_OPTIONS=detect_leaks=0 ./build-fuzz/tests/tarnwick_fuzz_"$target" "$corpus" -seed=1 -runs="${run#*:}" \
        -max_total_time="$fuzz_seconds" -timeout=10 -max_len=4096 -artifact_prefix=build-fuzz/"$target"- \
        -print_final_stats=1 2>&1 | grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)|ERROR|SUMMARY'
    rm -rf "$corpus"
done

echo "== Release build: plug-ins, tools and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== Debian package: lintian, install, the installed plug-ins in the host test, removal"
bash tools/check-package.sh
