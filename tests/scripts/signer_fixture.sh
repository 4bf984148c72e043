#!/bin/sh
# Makes an RSA signing certificate whose key lives in our provider, for the signing
# script tests:
#   signer_fixture.sh BIN CA NAME SUBJECT SERIAL
# CA names a fixture of fixture_certificate.sh that issues it. The key goes into the
# container NAME as its signature key pair, the certificate into "MY", linked to it.
set -eu
bin=$1 ca=$2 name=$3 subject=$4 serial=$5
dir=${LZ_TEST_PROFILE:?the runner sets the profile}/fixtures
mkdir -p "$dir"
openssl req -new -newkey rsa:2048 -nodes -keyout "$dir/$name.key" -subj "$subject" -out "$dir/$name.csr" 2>/dev/null
openssl x509 -req -in "$dir/$name.csr" -CA "$dir/$ca.pem" -CAkey "$dir/$ca.key" -set_serial "$serial" -days 365 \
    -out "$dir/$name.pem" 2>/dev/null
"$bin/lzimportkey" "$name" "$dir/$name.key" 2
"$bin/lzcert" add MY "$dir/$name.pem" >/dev/null
thumbprint=$(openssl x509 -in "$dir/$name.pem" -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :)
"$bin/lzcert" link MY "$thumbprint" "Microsoft Enhanced Cryptographic Provider v1.0" "$name" 2 >/dev/null
