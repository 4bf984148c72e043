#!/bin/sh
# An RSA recipient for the encryption scripts: a key and a certificate made with
# openssl (kept as fixtures/NAME.key and fixtures/NAME.pem for the openssl checks),
# the certificate added to STORE, and with --key its key put into a container of
# the profile and linked to the certificate:
#   envelope_fixture.sh BIN [--key] STORE NAME SERIAL
set -eu
bin=$1
shift
key=
if [ "$1" = --key ]; then key=1; shift; fi
store=$1 name=$2 serial=$3
dir=${LZ_TEST_PROFILE:?the runner sets the profile}/fixtures
mkdir -p "$dir"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$dir/$name.key" 2>/dev/null
openssl req -x509 -new -key "$dir/$name.key" -subj "/CN=$name" -set_serial "$serial" -days 365 \
    -out "$dir/$name.pem" 2>/dev/null
if [ -n "$key" ]; then
    "$bin/lz_link_key" "$dir/$name.key" "$dir/$name.pem" "$store" "envelope-$name"
else
    "$bin/lzcert" add "$store" "$dir/$name.pem" >/dev/null
fi
