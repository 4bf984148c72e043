#!/usr/bin/env bash
# Makes the seed corpus of every fuzz target: real inputs, made with openssl and
# the project's own compilers. Usage: make_seeds.sh OUTDIR SOURCE_DIR TYPELIB...
set -euo pipefail
out=$1 top=$2
shift 2
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p "$out"/{dispatch,certificate,certificate_object,message_decode,issuer_answer,script_text,registration_script,dialog_template,type_library,regexp,module_options}

ossl() { openssl "$@" 2>"$work/openssl.log" || { cat "$work/openssl.log" >&2; return 1; }; }
# A root, an intermediate that it signs and two end certificates (RSA and EC), with
# the extensions real certificates carry and non-ASCII names.
cat > ext.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical, CA:TRUE, pathlen:1
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth, emailProtection
subjectAltName = email:alice@example.com, DNS:example.com
crlDistributionPoints = URI:http://127.0.0.1/ca.crl
authorityKeyIdentifier = keyid
CNF
ossl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj "/C=CN/O=Fuzz Root/CN=Root" -days 30 \
    -extensions ca -config ext.cnf -out root.pem
ossl req -newkey rsa:2048 -nodes -config ext.cnf -keyout ca.key -subj "/C=CN/O=Fuzz/OU=Unit+OU=Second/CN=Intermediate" -out ca.csr
ossl x509 -req -in ca.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -extfile ext.cnf -extensions ca -out ca.pem
ossl req -newkey rsa:2048 -nodes -config ext.cnf -keyout leaf.key -utf8 -subj "/C=CN/O=测试/CN=Alice \"Q\", Jr./emailAddress=alice@example.com" -out leaf.csr
ossl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile ext.cnf -extensions leaf -out leaf.pem
ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -config ext.cnf -keyout ec.key -subj "/DC=org/DC=example/CN=EC" -days 1 -out ec.pem
for c in root ca leaf ec; do
    ossl x509 -in $c.pem -outform DER -out "$out/certificate/$c.der"
    cp $c.pem "$out/certificate_object/$c.pem"
    grep -v -- ----- $c.pem | tr -d '\n' > "$out/certificate_object/$c.b64"
done

# Messages: a certificate bundle as an authority replies, signed data detached and
# attached, with and without attributes, and enveloped data.
echo "message text" > text.txt
ossl crl2pkcs7 -nocrl -certfile leaf.pem -certfile ca.pem -outform DER -out "$out/message_decode/reply.p7b"

# What caIssuers addresses answer: a DER certificate, a bundle in DER and in PEM.
cp "$out/certificate/ca.der" "$out/issuer_answer/ca.der"
cp "$out/message_decode/reply.p7b" "$out/issuer_answer/bundle.p7c"
ossl crl2pkcs7 -nocrl -certfile ca.pem -certfile root.pem -out "$out/issuer_answer/bundle.pem"
ossl smime -sign -in text.txt -signer leaf.pem -inkey leaf.key -certfile ca.pem -outform DER -binary -out "$out/message_decode/detached.p7s"
ossl smime -sign -nodetach -noattr -md md5 -in text.txt -signer leaf.pem -inkey leaf.key -outform DER -binary -out "$out/message_decode/attached.p7m"
ossl cms -sign -in text.txt -signer ec.pem -inkey ec.key -md sha256 -outform DER -binary -out "$out/message_decode/cms_ec.p7s"
ossl smime -encrypt -des3 -in text.txt -outform DER -binary -out "$out/message_decode/enveloped.p7m" leaf.pem
ossl cms -encrypt -aes256 -in text.txt -outform DER -binary -out "$out/message_decode/cms_aes.p7m" leaf.pem ec.pem || true

# Signatures and envelopes as a user hands them to lzcert: PEM, bare Base64 in lines
# and on one line, and DER.
mkdir -p "$out/message_input"
for m in detached.p7s enveloped.p7m; do
    cp "$out/message_decode/$m" "$out/message_input/$m.der"
    ossl base64 -in "$out/message_decode/$m" -out "$out/message_input/$m.b64"
    ossl base64 -A -in "$out/message_decode/$m" -out "$out/message_input/$m.line.b64"
    ossl pkcs7 -inform DER -in "$out/message_decode/$m" -out "$out/message_input/$m.pem" || true
done

# Script texts: an option byte, then UTF-16LE text.
utf16() { printf '%s' "$2" | iconv -f UTF-8 -t UTF-16LE | { printf "\\x$(printf %02x "$1")"; cat; }; }
utf16 0 "plain text" > "$out/script_text/plain"
utf16 32 "文字 text" > "$out/script_text/utf8"
utf16 5 "$(head -c 48 "$out/certificate_object/leaf.b64")" > "$out/script_text/base64"
utf16 10 "00ff10AB7f" > "$out/script_text/hex"
utf16 3 "QUJD=\n=x" > "$out/script_text/both"

# Registration scripts: the module's own and the component's.
cp "$top"/platform/com/regexp/RegExp.rgs "$out/registration_script/"
for t in "$@"; do case "$t" in *.rgs) cp "$t" "$out/registration_script/";; esac; done

# Dialog templates compiled from the module's descriptions.
for d in "$top"/src/consent/*.dlg; do
    python3 "$top/platform/ui/dialog_compiler.py" "$d" "$out/dialog_template/$(basename "$d" .dlg).bin"
done

# Type libraries the build made.
for t in "$@"; do case "$t" in *.tlb) [ -f "$t" ] && cp "$t" "$out/type_library/";; esac; done

# Patterns as filters write them: a flag byte holding the pattern's length.
pattern() { local flags=$1 p=$2 s=$3; { printf "\\x$(printf %02x $(( ${#p} << 2 | flags )))"; printf '%s%s' "$p" "$s" | iconv -f UTF-8 -t UTF-16LE; } ; }
pattern 0 '^CN=Alice' 'CN=Alice, O=Acme' > "$out/regexp/anchored"
pattern 1 '(a|b)*c\d+' 'ABABc12 abc3' > "$out/regexp/groups"
pattern 2 '^O=.*$' $'C=CN\nO=Acme' > "$out/regexp/multiline"
pattern 0 '(x+x+)+y' 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' > "$out/regexp/backtracking"

# Calls: every member of every class read once, then a few calls with texts,
# numbers and omitted arguments.
python3 - "$out/dispatch" <<'PY'
import sys, os
out = sys.argv[1]
for c in range(5):
    # object 0, member m, property get, no arguments
    calls = b"".join(bytes([0, m, 1, 0]) for m in range(0, 40, 5))
    open(os.path.join(out, "gets_%d" % c), "wb").write(bytes([c]) + calls)
    text = b"\x03\x0cCN=Alice\x00ab"
    calls = b"".join(bytes([0, m, 0, 2]) + text + b"\x02\x00\x00\x00\x04" for m in range(0, 40, 3))
    open(os.path.join(out, "calls_%d" % c), "wb").write(bytes([c]) + calls)
    calls = b"".join(bytes([0, m, 0, 3, 6, 6, 7, 0]) for m in range(0, 40, 4))
    open(os.path.join(out, "omitted_%d" % c), "wb").write(bytes([c]) + calls)
PY
# p11-kit module files: a trust module's, a plain one's and a user override's.
printf '# trust\nmodule: p11-kit-trust.so\npriority: 1\ntrust-policy: yes\nx-init-reserved:\n' > "$out/module_options/trust"
printf 'module: /usr/lib/softhsm/libsofthsm2.so\r\n' > "$out/module_options/plain"
printf 'module: opensc-pkcs11.so\nenable-in: lz-no-such-program, other\n:\n  disable-in :x\n' > "$out/module_options/override"
