#!/bin/sh
# Makes a test certificate with openssl and adds it to a system store of the test
# profile with lzcert:
#   fixture_certificate.sh BIN [--machine] [--ca NAME] [--key-usage USAGE] STORE NAME SUBJECT SERIAL
# BIN is the build's tools folder; SUBJECT is in openssl's /C=../O=../CN=.. form;
# SERIAL is a number openssl reads (0x0A1B). The key and certificate stay in the
# profile as fixtures/NAME.key and fixtures/NAME.pem, so that a later certificate
# can name NAME as its issuer with --ca (without --ca it signs itself).
set -eu
bin=$1
shift
machine=
ca=
usage=
while [ $# -gt 0 ]; do
    case $1 in
    --machine) machine=--machine; shift ;;
    --ca) ca=$2; shift 2 ;;
    --key-usage) usage=$2; shift 2 ;;
    *) break ;;
    esac
done
store=$1 name=$2 subject=$3 serial=$4
dir=${LZ_TEST_PROFILE:?the runner sets the profile}/fixtures
mkdir -p "$dir"
extensions="$dir/$name.ext"
{
    echo "[fixture]"
    echo "basicConstraints = critical, CA:TRUE"
    if [ -n "$usage" ]; then echo "keyUsage = $usage"; fi
} >"$extensions"

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$dir/$name.key" 2>/dev/null
if [ -z "$ca" ]; then
    openssl req -x509 -new -key "$dir/$name.key" -subj "$subject" -set_serial "$serial" -days 365 \
        -config "$extensions" -extensions fixture -out "$dir/$name.pem" 2>/dev/null
else
    openssl req -new -key "$dir/$name.key" -subj "$subject" -out "$dir/$name.csr" 2>/dev/null
    openssl x509 -req -in "$dir/$name.csr" -CA "$dir/$ca.pem" -CAkey "$dir/$ca.key" -set_serial "$serial" \
        -days 365 -extfile "$extensions" -extensions fixture -out "$dir/$name.pem" 2>/dev/null
fi
"$bin/lzcert" add $machine "$store" "$dir/$name.pem" >/dev/null
