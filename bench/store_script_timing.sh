#!/bin/sh
# Whole-program timings of a one-line script that creates the control and reads
# MyCertificates.Count, over personal stores of 0, 1,000 and 10,000 certificates,
# and of adding one certificate with lzcert. Usage: bench/store_script_timing.sh BUILD_DIR
set -eu
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d /tmp/lz-script-timing-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo 'WScript.Echo(new ActiveXObject("LumenaZem.OrvakZem").MyCertificates.Count);' > "$work/count.js"
for count in 0 1000 10000; do
    profile="$work/p$count"
    "$bin/store_bench" --fill "$profile" "$count"
    export XDG_DATA_HOME="$profile/user" LUMENAZEM_MACHINE_DIR="$profile/machine"
    "$bin/lzregsvr" "$bin/LumenaZem.so" >/dev/null
    for run in 1 2 3; do
        /usr/bin/time -f "count=$count run=$run %e s %M KiB" "$bin/lzscript" --ui=none "$work/count.js" >/dev/null
    done
done
