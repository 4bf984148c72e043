#!/bin/sh
# Makes a throwaway SoftHSM2 token in a test profile, registered as the only
# p11-kit module of that profile: user PIN 1234, an RSA key pair (CKA_ID 4c5a01,
# label "LZ signing") and a certificate for it issued by a throwaway authority.
# The test's environment points at it with XDG_CONFIG_HOME=PROFILE/config and
# SOFTHSM2_CONF=PROFILE/softhsm2.conf. Writes PROFILE/softhsm/container (the
# key pair's container name), cert.der, ca.pem. Exit 77 when softhsm2, pkcs11-tool
# or openssl is missing.
set -eu
profile=$1
module=
for candidate in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so; do
  if [ -f "$candidate" ]; then module=$candidate; break; fi
done
if [ -z "$module" ] || ! command -v softhsm2-util >/dev/null || ! command -v pkcs11-tool >/dev/null ||
   ! command -v openssl >/dev/null; then
  echo "softhsm2, opensc's pkcs11-tool or openssl is not installed" >&2
  exit 77
fi
work=$profile/softhsm
mkdir -p "$work/tokens" "$profile/config/pkcs11/modules"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" >"$profile/softhsm2.conf"
printf 'module: %s\n' "$module" >"$profile/config/pkcs11/modules/softhsm2.module"
# The system's other modules stay out: a user file of the same name replaces each.
for file in /usr/share/p11-kit/modules/*.module /etc/pkcs11/modules/*.module; do
  [ -f "$file" ] || continue
  name=$(basename "$file")
  [ "$name" = softhsm2.module ] && continue
  { grep '^module:' "$file" || true; echo 'enable-in: lz-no-such-program'; } >"$profile/config/pkcs11/modules/$name"
done
export SOFTHSM2_CONF="$profile/softhsm2.conf"
p11() { pkcs11-tool --module "$module" "$@" >/dev/null 2>&1; }
softhsm2-util --init-token --free --label "LZ Test Token" --so-pin 12345678 --pin 1234 >/dev/null
p11 --login --pin 1234 --keypairgen --key-type rsa:2048 --id 4c5a01 --label "LZ signing"
p11 --read-object --type pubkey --id 4c5a01 -o "$work/public.der"
openssl pkey -pubin -inform DER -in "$work/public.der" -out "$work/public.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -subj "/CN=LZ Token Test CA" -days 30 \
  -out "$work/ca.pem" 2>/dev/null
openssl req -new -key "$work/ca.key" -subj "/CN=LZ Token User" -out "$work/request.pem" 2>/dev/null
openssl x509 -req -in "$work/request.pem" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -force_pubkey "$work/public.pem" -days 30 -outform DER -out "$work/cert.der" 2>/dev/null
p11 --login --pin 1234 --write-object "$work/cert.der" --type cert --id 4c5a01 --label "LZ signing"
serial=$(pkcs11-tool --module "$module" --list-token-slots 2>/dev/null | sed -n 's/^ *serial num *: *//p' | head -n 1)
printf 'token:%s:4c5a01' "$serial" >"$work/container"
