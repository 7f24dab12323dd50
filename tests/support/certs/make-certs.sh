#!/bin/sh
# Makes the certificates the tests and the standalone test gateway use. The results are committed;
# run this again only to replace them (the keys are test keys and protect nothing).
#
#   test-root-ca.pem / .der         the test root; the DER copy is what the client loads as its extra root
#   server.pem / server.key         127.0.0.1 and localhost, signed by the test root, valid ~100 years
#   expired.pem                     same names and key, signed by the test root, valid 2020-2021 only
#   wrong-host.pem                  signed by the test root for wrong.example only (same key)
#   client-only.pem                 same names and key, signed by the test root, for TLS clients only
#                                   (extended key usage clientAuth)
#   test-intermediate-ca.pem        an intermediate CA signed by the test root
#   chained-server.pem              127.0.0.1 and localhost (server.key), signed by the intermediate:
#                                   served with the intermediate, as a real gateway serves its chain
#   forged-server.pem               127.0.0.1 and localhost (server.key), naming the test root as its
#                                   issuer (name and key identifier) but signed by another key
#   other-root-ca.pem               a second, unrelated root (stands in for a root the system trusts)
#   other-server.pem / .key         127.0.0.1 and localhost, signed by the second root
#   self-signed.pem                 127.0.0.1 and localhost, signed by its own key (server.key)
#
# The CAs' private keys live in a temporary folder and are thrown away once the certificates are
# signed, so nothing can ever be signed by these CAs again: adding one to a trust store by mistake
# lets no one impersonate a site.
set -eu

cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

days=36500

make_root() { # name, common name, folder for the certificate (default: here), key identifier
    openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days "$days" \
        -keyout "$work/$1.key" -out "${3:-.}/$1.pem" -subj "/O=Vantelo Tests/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -addext "subjectKeyIdentifier=${4:-hash}"
}

# Signs a request with a CA through `openssl ca`, which (unlike `x509 -days`) can put the
# validity in the past. Arguments: the CA's certificate file (its key is $work/<its name>.key),
# key file, output, subject, SAN, start, end, and the extensions (default server_ext).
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
certificate = $1
private_key = $work/$(basename "$1" .pem).key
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
[ client_ext ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = clientAuth
subjectAltName = $5
authorityKeyIdentifier = keyid
subjectKeyIdentifier = hash
[ intermediate_ext ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
authorityKeyIdentifier = keyid
subjectKeyIdentifier = hash
CNF
    openssl req -new -key "$2" -out "$work/req.csr" -subj "$4"
    openssl ca -batch -notext -config "$work/ca.cnf" -extensions "${8:-server_ext}" -in "$work/req.csr" \
        -out "$3" -startdate "$6" -enddate "$7"
}

host="/O=Vantelo Tests/CN=127.0.0.1"
names="IP:127.0.0.1,DNS:localhost"
from=20240101000000Z
to=21231231000000Z

make_root test-root-ca "Vantelo Test Root CA"
openssl x509 -in test-root-ca.pem -outform der -out test-root-ca.der

openssl genrsa -out server.key 2048
sign test-root-ca.pem server.key server.pem "$host" "$names" $from $to
sign test-root-ca.pem server.key expired.pem "$host" "$names" 20200101000000Z 20210101000000Z
sign test-root-ca.pem server.key wrong-host.pem "/O=Vantelo Tests/CN=wrong.example" "DNS:wrong.example" $from $to
sign test-root-ca.pem server.key client-only.pem "$host" "$names" $from $to client_ext

openssl genrsa -out "$work/test-intermediate-ca.key" 2048
sign test-root-ca.pem "$work/test-intermediate-ca.key" test-intermediate-ca.pem \
    "/O=Vantelo Tests/CN=Vantelo Test Intermediate CA" "" $from $to intermediate_ext
sign test-intermediate-ca.pem server.key chained-server.pem "$host" "$names" $from $to

# A root with the test root's very name and key identifier but a key of its own (its certificate
# is thrown away too): the forged certificate names the test root as its issuer in every way but
# the signature.
test_root_id=$(openssl x509 -in test-root-ca.pem -noout -ext subjectKeyIdentifier | tail -n 1 | tr -d ' ')
make_root forger "Vantelo Test Root CA" "$work" "$test_root_id"
sign "$work/forger.pem" server.key forged-server.pem "$host" "$names" $from $to

make_root other-root-ca "Vantelo Other Root CA"
openssl genrsa -out other-server.key 2048
sign other-root-ca.pem other-server.key other-server.pem "$host" "$names" $from $to

openssl req -x509 -new -key server.key -sha256 -days "$days" -subj "$host" \
    -addext "subjectAltName=$names" -addext "basicConstraints=critical,CA:FALSE" \
    -addext "extendedKeyUsage=serverAuth" -out self-signed.pem

chmod 644 ./*.key ./*.pem ./*.der
