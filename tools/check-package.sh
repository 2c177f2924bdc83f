#!/usr/bin/env bash
# Makes the Debian package from the release build in build/ and proves it on this machine:
# lintian finds no error or warning, dpkg installs it, the host test loads the installed VST3 and
# LV2, the installed programs and manual page answer, and removing the package leaves nothing it
# installed. Installs and removes the package tarnwick system-wide (needs root or sudo); an
# installed copy is replaced, then removed. tools/run-tests.sh runs it after the release tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-debian.sh packaging
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
started=$SECONDS

bash tools/build-package.sh >/dev/null
package=$(echo build/packages/tarnwick_*.deb)
echo "-- $package"

echo "-- lintian"
# Informational tags (hardening flags of Debian's own build, which this build does not use) are
# shown but do not fail; each warning is fixed or overridden with a reason.
lintian_status=0
lintian_report=$(lintian --pedantic --display-info --fail-on error,warning "$package" 2>&1) || lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_report" || true
[ "$lintian_status" -eq 0 ]

echo "-- install"
# Whatever happens from here on, the machine is left without the package: an installed LV2
# would stand in for the build folder's in later host tests.
trap '$sudo dpkg --purge tarnwick >/dev/null 2>&1 || true' EXIT
$sudo dpkg -i "$package" >/dev/null
installed=$(dpkg-query -L tarnwick)

desktop-file-validate /usr/share/applications/tarnwick.desktop
/usr/bin/tarnwick-render --version
test "$(man -w tarnwick-render)" = /usr/share/man/man1/tarnwick-render.1.gz
test "$(man -w Tarnwick)" = /usr/share/man/man1/Tarnwick.1.gz
test -s /usr/share/doc/tarnwick/Tarnwick.pdf

echo "-- host test on the installed plug-ins"
log=build/packages/host-test-installed.log
if ! xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/host-test/tarnwick-host-test_artefacts/Release/tarnwick-host-test \
    /usr/lib/vst3/Tarnwick.vst3 /usr/lib/lv2/Tarnwick.lv2 /usr/bin/tarnwick-render >"$log" 2>&1; then
    cat "$log"
    exit 1
fi
tail -n 1 "$log"

echo "-- remove"
$sudo dpkg --purge tarnwick >/dev/null
left=()
while read -r path; do
    if [ ! -e "$path" ] && [ ! -L "$path" ]; then
        continue
    fi
    # A shared folder stays while another package or a file of the user's is in it.
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        if dpkg -S "$path" >/dev/null 2>&1 || [ -n "$(ls -A "$path")" ]; then
            continue
        fi
    fi
    left+=("$path")
done <<<"$installed"
if [ ${#left[@]} -ne 0 ]; then
    echo "left behind after removal: ${left[*]}"
    exit 1
fi
echo "removed: nothing of the $(wc -l <<<"$installed") installed paths is left"
echo "-- package stage took $((SECONDS - started)) s"
