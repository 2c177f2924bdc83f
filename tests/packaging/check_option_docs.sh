#!/usr/bin/env bash
# Every option that `tarnwick-render --help` names is documented in the manual page and offered
# by the bash completion, so neither falls behind the program.
# Usage: check_option_docs.sh TARNWICK-RENDER MANUAL-PAGE COMPLETION
set -euo pipefail
renderer=$1 manual_page=$2 completion=$3

# Options are words that start with - or -- after a space, a comma, a bar or a bracket; "32-bit"
# and "Ctrl-C" are not. The examples are left out: they also show other programs' options.
options=$("$renderer" --help | sed '/^Examples:/,$d' | grep -oE '(^|[][ ,|])--?[A-Za-z][A-Za-z-]*' | sed -E 's/^[][ ,|]//' | sort -u)
if [ "$(wc -l <<<"$options")" -lt 20 ]; then
    echo "found only these options in --help, expected more:" $options
    exit 1
fi

# In roff a - that prints as a hyphen-minus is written \-.
manual_text=$(sed 's/\\-/-/g' "$manual_page")
missing=0
for option in $options; do
    if ! grep -qE -- "(^|[^A-Za-z-])${option}([^A-Za-z-]|$)" <<<"$manual_text"; then
        echo "$manual_page does not document $option"
        missing=1
    fi
    if ! grep -qE -- "(^|[^A-Za-z-])${option}([^A-Za-z-]|$)" "$completion"; then
        echo "$completion does not offer $option"
        missing=1
    fi
done
[ "$missing" -eq 0 ] && echo "all $(wc -l <<<"$options") options of --help documented and completed"
exit "$missing"
