#!/bin/sh
# Makes a certificate hierarchy with openssl in the test profile and installs it
# with lzcert:   fixture_chain.sh BIN
#   user ROOT: Root; user CA: Intermediate, Quiet Intermediate, and Intermediate's CRL
#   user MY:   Good, Revoked (listed in the CRL), Expired, Revoked Expired (listed),
#              Unreachable (by Quiet Intermediate, which has no CRL; its distribution
#              point is a missing file)
#   machine ROOT: Machine Root; machine CA: Machine Intermediate and its CRL (empty)
#   machine MY: Machine Good (by Machine Intermediate), and Good again
set -eu
bin=$1
dir=${LZ_TEST_PROFILE:?the runner sets the profile}/chain
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1.key" 2>/dev/null; }
cat >ca.ext <<'CONF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
CONF
root() { # NAME SUBJECT
    key "$1"
    openssl req -x509 -new -key "$1.key" -subj "$2" -days 3650 -config ca.ext -extensions ca -out "$1.pem" 2>/dev/null
}
# An authority that openssl ca runs for: its own folder, index and serials.
authority() { # NAME SUBJECT ISSUER
    key "$1"
    mkdir -p "$1.d/new"
    : >"$1.d/index.txt"
    echo 1000 >"$1.d/serial"
    echo 1000 >"$1.d/crlnumber"
    openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -set_serial 0x$(od -An -N4 -tx1 /dev/urandom | tr -d ' ') \
        -days 3650 -extfile ca.ext -extensions ca -out "$1.pem" 2>/dev/null
    cat >"$1.cnf" <<CONF
[ca]
default_ca = authority
[authority]
dir = $dir/$1.d
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
crlnumber = \$dir/crlnumber
certificate = $dir/$1.pem
private_key = $dir/$1.key
default_md = sha256
default_crl_days = 30
policy = any
unique_subject = no
[any]
commonName = supplied
[end]
keyUsage = digitalSignature
crlDistributionPoints = URI:file://$dir/missing.crl
CONF
}
issue() { # AUTHORITY NAME SUBJECT START END
    key "$2"
    openssl req -new -key "$2.key" -subj "$3" -out "$2.csr" 2>/dev/null
    openssl ca -batch -config "$1.cnf" -in "$2.csr" -out "$2.pem" -extensions end -startdate "$4" -enddate "$5" \
        -notext 2>/dev/null
}

root root "/CN=Root"
authority inter "/CN=Intermediate" root
authority quiet "/CN=Quiet Intermediate" root
issue inter good "/CN=Good" 20200101000000Z 20991231000000Z
issue inter revoked "/CN=Revoked" 20200101000000Z 20991231000000Z
issue inter expired "/CN=Expired" 20100101000000Z 20110101000000Z
issue inter revokedexpired "/CN=Revoked Expired" 20100101000000Z 20110101000000Z
issue quiet unreachable "/CN=Unreachable" 20200101000000Z 20991231000000Z
openssl ca -config inter.cnf -revoke revoked.pem 2>/dev/null
openssl ca -config inter.cnf -revoke revokedexpired.pem 2>/dev/null
openssl ca -config inter.cnf -gencrl -out inter.crl 2>/dev/null

"$bin/lzcert" add ROOT root.pem >/dev/null
cat inter.pem inter.crl quiet.pem >authorities.pem
"$bin/lzcert" add CA authorities.pem >/dev/null
for name in good revoked expired revokedexpired unreachable; do "$bin/lzcert" add MY "$name.pem" >/dev/null; done

root machineroot "/CN=Machine Root"
authority machineinter "/CN=Machine Intermediate" machineroot
issue machineinter machinegood "/CN=Machine Good" 20200101000000Z 20991231000000Z
"$bin/lzcert" add --machine ROOT machineroot.pem >/dev/null
openssl ca -config machineinter.cnf -gencrl -out machineinter.crl 2>/dev/null
"$bin/lzcert" add --machine CA machineinter.pem >/dev/null
"$bin/lzcert" add --machine CA machineinter.crl >/dev/null
"$bin/lzcert" add --machine MY machinegood.pem >/dev/null
"$bin/lzcert" add --machine MY good.pem >/dev/null
