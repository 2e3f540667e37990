#!/usr/bin/env bash
# Makes a throw-away CA and server certificates for the TLS tests in folder $1. Nothing here is
# trusted outside the test that made it, and nothing is kept: the folder is the test's own.
#   ca.pem                 the CA (its key stays in the folder)
#   valid.pem/.key         for site.test and 127.0.0.1, signed by the CA, valid now
#   expired.pem/.key       the same, valid only in 2020
#   future.pem/.key        the same, valid only from 2090
#   wronghost.pem/.key     for other.test only, valid now
#   selfsigned.pem/.key    for site.test, signed by itself
set -euo pipefail
dir=$1
cd "$dir"
newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

cat > ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[leaf]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $ENV::SAN
CNF
: > index.txt
echo 1000 > serial

newkey ca.key
openssl req -x509 -new -key ca.key -subj "/CN=Qilvan Pelorin test CA" -days 2 -out ca.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign

leaf() {  # name, subject name, SAN, start, end
  newkey "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr"
  SAN=$3 openssl ca -batch -notext -config ca.cnf -extensions leaf -cert ca.pem -keyfile ca.key \
    -in "$1.csr" -out "$1.pem" -startdate "$4" -enddate "$5" 2>/dev/null
}
now=$(date -u -d '-1 hour' +%Y%m%d%H%M%SZ)
later=$(date -u -d '+2 days' +%Y%m%d%H%M%SZ)
leaf valid site.test "DNS:site.test,IP:127.0.0.1" "$now" "$later"
leaf expired site.test "DNS:site.test,IP:127.0.0.1" 20200101000000Z 20201231000000Z
leaf future site.test "DNS:site.test,IP:127.0.0.1" 20900101000000Z 20901231000000Z
leaf wronghost other.test "DNS:other.test" "$now" "$later"

newkey selfsigned.key
openssl req -x509 -new -key selfsigned.key -subj "/CN=site.test" -days 2 -out selfsigned.pem \
  -addext subjectAltName=DNS:site.test,IP:127.0.0.1
