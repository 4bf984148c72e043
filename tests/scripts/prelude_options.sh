#!/bin/sh
# lzscript's --prelude on the command line: a missing file runs nothing and exits 1,
# the option without a file is a usage error (exit 2).
# usage: prelude_options.sh LZSCRIPT
lzscript=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
printf 'WScript.Echo("script ran");\n' >"$work/script.js"
printf 'WScript.Echo("prelude ran");\n' >"$work/prelude.js"
failed=0
check() { # WHAT EXPECTED-CODE EXPECTED-OUTPUT ARGS...
    what=$1 code=$2 expected=$3
    shift 3
    output=$("$lzscript" --ui=none "$@" 2>&1)
    status=$?
    if [ "$status" != "$code" ] || [ "$output" != "$expected" ]; then
        printf '%s: exit %s, expected %s\n%s\n' "$what" "$status" "$code" "$output"
        failed=1
    fi
}
check "both forms, in order" 0 "prelude ran
prelude ran
script ran" --prelude "$work/prelude.js" --prelude="$work/prelude.js" "$work/script.js"
check "missing prelude" 1 "lzscript: cannot read $work/missing.js: No such file or directory" \
    --prelude "$work/prelude.js" --prelude "$work/missing.js" "$work/script.js"
check "no file" 2 "lzscript: --prelude needs a file (see lzscript --help)" --prelude
exit $failed
