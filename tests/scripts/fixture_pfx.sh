#!/bin/sh
# Makes PKCS#12 files with openssl for the script tests, in the profile's fixtures
# folder:
#   fixture_pfx.sh [--password PW] [--chain] [--no-key] [--legacy] [--key ec:CURVE|dsa] NAME
# NAME.p12 holds an RSA key (or with --key an EC key of the curve, or a DSA key) with
# its self-signed certificate "CN=NAME"; with --chain
# the certificate is issued by "CN=NAME Middle", issued by "CN=NAME Root", and both
# issuers are in the file after it; with --no-key only the certificate is there.
# The password is "secret" unless given (it may be empty).
set -eu
password=secret chain= nokey= legacy= kind=rsa
while [ $# -gt 1 ]; do
    case $1 in
    --password) password=$2; shift 2 ;;
    --chain) chain=1; shift ;;
    --no-key) nokey=1; shift ;;
    --legacy) legacy=-legacy; shift ;;
    --key) kind=$2; shift 2 ;;
    *) break ;;
    esac
done
name=$1
dir=${LZ_TEST_PROFILE:?the runner sets the profile}/fixtures
mkdir -p "$dir"
cd "$dir"
key() {
    case $kind in
    ec:*) openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:${kind#ec:}" -out "$1.key" 2>/dev/null ;;
    dsa) openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out "$1.param" 2>/dev/null &&
         openssl genpkey -paramfile "$1.param" -out "$1.key" 2>/dev/null ;;
    *) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$1.key" 2>/dev/null ;;
    esac
}
cat >"$name.ext" <<END
[ca]
basicConstraints = critical, CA:TRUE
END
key "$name"
if [ -n "$chain" ]; then
    key "$name-root"
    key "$name-middle"
    openssl req -x509 -new -key "$name-root.key" -subj "/CN=$name Root" -days 30 -config "$name.ext" -extensions ca \
        -out "$name-root.pem" 2>/dev/null
    openssl req -new -key "$name-middle.key" -subj "/CN=$name Middle" -out "$name-middle.csr" 2>/dev/null
    openssl x509 -req -in "$name-middle.csr" -CA "$name-root.pem" -CAkey "$name-root.key" -set_serial 2 -days 30 \
        -extfile "$name.ext" -extensions ca -out "$name-middle.pem" 2>/dev/null
    openssl req -new -key "$name.key" -subj "/CN=$name" -out "$name.csr" 2>/dev/null
    openssl x509 -req -in "$name.csr" -CA "$name-middle.pem" -CAkey "$name-middle.key" -set_serial 3 -days 30 \
        -out "$name.pem" 2>/dev/null
    cat "$name-middle.pem" "$name-root.pem" >"$name-issuers.pem"
    openssl pkcs12 -export $legacy -inkey "$name.key" -in "$name.pem" -certfile "$name-issuers.pem" \
        -passout "pass:$password" -out "$name.p12"
elif [ -n "$nokey" ]; then
    openssl req -x509 -new -key "$name.key" -subj "/CN=$name" -days 30 -out "$name.pem" 2>/dev/null
    openssl pkcs12 -export $legacy -nokeys -in "$name.pem" -passout "pass:$password" -out "$name.p12"
else
    openssl req -x509 -new -key "$name.key" -subj "/CN=$name" -days 30 -out "$name.pem" 2>/dev/null
    openssl pkcs12 -export $legacy -inkey "$name.key" -in "$name.pem" -passout "pass:$password" -out "$name.p12"
fi
