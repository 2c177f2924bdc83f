#!/usr/bin/env bash
# Lints every plug-in of an LV2 bundle, and its UI, with lv2lint as a distribution's reviewer
# would: passes only when no check fails or warns. lv2lint is built once from its source archive
# into WORK and reused; without the archive (a user's machine) the lint is skipped (exit 77).
# Without URIs, every plug-in the bundle declares is linted.
#
#   tools/lv2lint.sh ARCHIVE WORK BUNDLE [URI...]
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 LV2LINT-ARCHIVE WORK-FOLDER BUNDLE [URI...]" >&2
    exit 2
fi
archive=$1
work=$2
bundle=$3
shift 3

if [ ! -f "$archive" ]; then
    echo "SKIPPED: no lv2lint source at $archive (it sits in ../shared/third-party beside the repository)"
    exit 77
fi
if [ ! -f "$bundle/manifest.ttl" ]; then
    echo "SKIPPED: the LV2 bundle $bundle is not built"
    exit 77
fi

lv2lint=$work/build/lv2lint
if [ ! -x "$lv2lint" ]; then
    echo "-- building lv2lint from $archive into $work"
    rm -rf "$work"
    mkdir -p "$work/source"
    tar -xzf "$archive" -C "$work/source" --strip-components=1
    # Online checks would reach the network; the ELF checks read the exported symbols, the X11
    # ones open the UI.
    meson setup "$work/build" "$work/source" -Delf-tests=enabled -Dx11-tests=enabled -Donline-tests=disabled \
        >"$work/setup.log" 2>&1 || {
        cat "$work/setup.log"
        exit 1
    }
    ninja -C "$work/build" >"$work/build.log" 2>&1 || {
        cat "$work/build.log"
        exit 1
    }
fi

# LV2_PATH holds folders of bundles: this build's alone, so no installed copy stands in for
# it, and for lv2lint the bundles defining LV2 itself as well.
folder=$(dirname "$(realpath "$bundle")")
uris=("$@")
if [ ${#uris[@]} -eq 0 ]; then
    mapfile -t uris < <(LV2_PATH=$folder lv2ls)
fi
echo "-- ${#uris[@]} plug-ins in $bundle"
[ ${#uris[@]} -ne 0 ] || exit 1
failed=0
for uri in "${uris[@]}"; do
    report=$work/$(basename "$uri" | tr -c "A-Za-z0-9.\n-" _).log
    status=0
    LV2_PATH="$folder:/usr/lib/lv2" xvfb-run -a stdbuf -oL "$lv2lint" -Mpack -S all "$uri" \
        >"$report" 2>&1 || status=$?
    # The report marks each check [PASS], [NOTE], [WARN] or [FAIL]; lv2lint prints no totals.
    count() { grep -c "^ *\[$1\]" "$report" || true; }
    summary="$(count FAIL) FAIL, $(count WARN) WARN, $(count NOTE) NOTE, $(count PASS) PASS"
    # What is not a pass, with its explanation lines.
    awk '/^ *\[(FAIL|WARN|NOTE)\]/ { show = 1; print; next } /^ *\[/ { show = 0 } show && /^          / { print }' \
        "$report"
    echo "lv2lint <$uri>: $summary (exit status $status)"
    if [ "$status" -ne 0 ] || [ "$(count FAIL)" -ne 0 ] || [ "$(count WARN)" -ne 0 ]; then
        echo "   full report: $report"
        failed=1
    fi
    if [ "$(count PASS)" -eq 0 ]; then
        # A crash or a plug-in lv2lint cannot find passes nothing at all.
        tail -n 20 "$report"
        failed=1
    fi
    # lv2lint skips a UI it cannot load without a failure, only a line on standard error.
    info=$(LV2_PATH="$folder:/usr/lib/lv2" lv2info "$uri")
    if grep -q '^[[:space:]]*UIs:' <<<"$info" && ! grep -q '^ *\[[A-Z]*\]  UI ' "$report"; then
        echo "   its UI was not linted:"
        grep -E 'UI library|LV2 UI|descriptor for' "$report" || true
        failed=1
    fi
done
exit "$failed"
