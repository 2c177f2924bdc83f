#!/usr/bin/env bash
# Builds the release and makes the Debian package build/packages/tarnwick_<version>_<arch>.deb.
# Install it with: sudo apt install ./build/packages/tarnwick_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-debian.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "${TARNWICK_JOBS:-2}"
rm -f build/packages/tarnwick_*.deb
(cd build && cpack -G DEB >/dev/null)
ls build/packages/tarnwick_*.deb
