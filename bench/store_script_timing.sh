#!/bin/sh
# Whole-program timings of a one-line script that creates the control and reads
# MyCertificates.Count, over personal stores of 0, 1,000 and 10,000 certificates, and
# of lzcert adding one certificate to each. Usage:
#   bench/store_script_timing.sh BUILD_DIR [FILL_BUILD_DIR]
# FILL_BUILD_DIR (default BUILD_DIR) gives the store_bench that fills the stores, so
# an older build can be timed on the same stores.
set -eu
build=$(cd "${1:-build}" && pwd)
fill=$(cd "${2:-$build}" && pwd)
work=$(mktemp -d /tmp/lz-script-timing-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo 'WScript.Echo(new ActiveXObject("LumenaZem.OrvakZem").MyCertificates.Count);' > "$work/count.js"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null -subj /CN=Added \
    -days 30 -out "$work/added.pem" 2>/dev/null
for count in 0 1000 10000; do
    profile="$work/p$count"
    "$fill/bin/store_bench" --fill "$profile" "$count"
    export XDG_DATA_HOME="$profile/user" LUMENAZEM_MACHINE_DIR="$profile/machine"
    "$build/bin/lzregsvr" "$build/lib/LumenaZem.so" >/dev/null
    for run in 1 2 3; do
        /usr/bin/time -f "count=$count run=$run script %e s %M KiB" "$build/bin/lzscript" --ui=none "$work/count.js" \
            >/dev/null
    done
    /usr/bin/time -f "count=$count lzcert add %e s %M KiB" "$build/bin/lzcert" add MY "$work/added.pem" >/dev/null
done
