#!/usr/bin/env bash
# Builds everything against a JUCE source tree, such as the JUCE 8.0.6 archive in ../shared, and
# runs the whole test suite there: proves that the code builds on JUCE 8 with no warning from our
# own files and behaves as it does on Debian's JUCE 7.0.5. Not part of CI, which stays on Debian's.
#   bash tools/check-juce8.sh ../shared/third-party/juce-8.0.6.tar.gz
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 JUCE-SOURCE-ARCHIVE.tar.gz" >&2
    exit 2
fi
archive=$(realpath "$1")
cd "$(dirname "$0")/.."

bash tools/setup-debian.sh

# Unpacked outside the repository, once per archive.
unpacked=${TMPDIR:-/tmp}/tarnwick-juce-$(sha256sum "$archive" | cut -c1-12)
if [ ! -f "$unpacked/CMakeLists.txt" ]; then
    rm -rf "$unpacked" && mkdir -p "$unpacked"
    tar -xzf "$archive" -C "$unpacked" --strip-components=1
fi

jobs=${TARNWICK_JOBS:-2}
cmake -S . -B build-juce8 -DCMAKE_BUILD_TYPE=Release -DTARNWICK_JUCE_DIR="$unpacked" \
    -DTARNWICK_BUILD_BENCHMARKS=OFF -DTARNWICK_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-juce8 -j "$jobs"
ctest --test-dir build-juce8 -j "$jobs" --output-on-failure
