#!/bin/sh
# Makes the certificates the tests and the standalone test gateway use. The results are committed;
# run this again only to replace them (the keys are test keys and protect nothing).
#
#   test-root-ca.pem / .der         the test root; the DER copy is what the client loads as its extra root
#   server.pem / server.key         127.0.0.1 and localhost, signed by the test root, valid ~100 years
#   expired.pem                     same names and key, signed by the test root, valid 2020-2021 only
#   wrong-host.pem                  signed by the test root for wrong.example only (same key)
#   other-root-ca.pem               a second, unrelated root (stands in for a root the system trusts)
#   other-server.pem / .key         127.0.0.1 and localhost, signed by the second root
#   self-signed.pem                 127.0.0.1 and localhost, signed by its own key (server.key)
#
# The roots' private keys live in a temporary folder and are thrown away once the certificates are
# signed, so nothing can ever be signed by these roots again: adding one to a trust store by mistake
# lets no one impersonate a site.
set -eu

cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

days=36500

make_root() { # name, common name
    openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days "$days" \
        -keyout "$work/$1.key" -out "$1.pem" -subj "/O=Vantelo Tests/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -addext "subjectKeyIdentifier=hash"
}

# Signs a request with a root through `openssl ca`, which (unlike `x509 -days`) can put the
# validity in the past. Arguments: root name, key file, output, subject, SAN, start, end.
sign() {
    rm -f "$work/index.txt" "$work/index.txt.attr"
    : > "$work/index.txt"
    [ -f "$work/serial" ] || echo 1000 > "$work/serial"
    cat > "$work/ca.cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = $work
database = $work/index.txt
serial = $work/serial
new_certs_dir = $work
certificate = $PWD/$1.pem
private_key = $work/$1.key
default_md = sha256
policy = any_policy
unique_subject = no
copy_extensions = none
x509_extensions = server_ext
[ any_policy ]
organizationName = optional
commonName = supplied
[ server_ext ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $5
authorityKeyIdentifier = keyid
subjectKeyIdentifier = hash
CNF
    openssl req -new -key "$2" -out "$work/req.csr" -subj "$4"
    openssl ca -batch -notext -config "$work/ca.cnf" -in "$work/req.csr" -out "$3" \
        -startdate "$6" -enddate "$7"
}

make_root test-root-ca "Vantelo Test Root CA"
openssl x509 -in test-root-ca.pem -outform der -out test-root-ca.der

openssl genrsa -out server.key 2048
sign test-root-ca server.key server.pem "/O=Vantelo Tests/CN=127.0.0.1" \
    "IP:127.0.0.1,DNS:localhost" 20240101000000Z 21231231000000Z
sign test-root-ca server.key expired.pem "/O=Vantelo Tests/CN=127.0.0.1" \
    "IP:127.0.0.1,DNS:localhost" 20200101000000Z 20210101000000Z
sign test-root-ca server.key wrong-host.pem "/O=Vantelo Tests/CN=wrong.example" \
    "DNS:wrong.example" 20240101000000Z 21231231000000Z

make_root other-root-ca "Vantelo Other Root CA"
openssl genrsa -out other-server.key 2048
sign other-root-ca other-server.key other-server.pem "/O=Vantelo Tests/CN=127.0.0.1" \
    "IP:127.0.0.1,DNS:localhost" 20240101000000Z 21231231000000Z

openssl req -x509 -new -key server.key -sha256 -days "$days" -subj "/O=Vantelo Tests/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -addext "basicConstraints=critical,CA:FALSE" \
    -addext "extendedKeyUsage=serverAuth" -out self-signed.pem

chmod 644 ./*.key ./*.pem ./*.der
