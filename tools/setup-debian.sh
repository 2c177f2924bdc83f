#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick when they are already there.
# With "packaging", also what checks the Debian package (tools/run-tests.sh).
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git
    juce-modules-source juce-tools libeigen3-dev
    libflac-dev libvorbis-dev libogg-dev libasound2-dev libfreetype-dev libfontconfig-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xauth
    fonts-dejavu-core
    lowdown groff dpkg-dev
    ardour
    # lv2_validate (lv2-dev) runs sord_validate (sordi); lv2apply (lilv-utils)
    lv2-dev sordi lilv-utils
    # lv2lint, built from its source in ../shared for the LV2 checks
    meson ninja-build libelf-dev liblilv-dev
)
if [ "${1:-}" = "packaging" ]; then
    packages+=(lintian desktop-file-utils man-db)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
