#!/bin/sh
# Makes the certificate trees of the trust tests into the given directory
# (default: this script's directory). The committed files were made by it;
# run it again only to change the trees.
#   rsa-root > rsa-int > rsa-leaf         RSA-2048, SHA-256
#   ec-root > ec-int > ec-leaf            P-256, SHA-256
#   under rsa-root: cafalse-int (CA:FALSE), noku-int (keyUsage without
#   keyCertSign), pl0-int (pathlen:0) > pl0-below > pl0-leaf, crit-int
#   (unknown critical extension), nc-int (critical nameConstraints), dup-int
#   (basicConstraints twice), weak-int (RSA-1024), md5-int and sha1-int
#   (CA certificates signed with MD5 and SHA-1); each CA has a "-leaf".
#   v1-root (version 1, self-signed) > v1-leaf; other-root (unrelated);
#   host: a leaf with DNS, IP and wildcard names; cn-only: no alternative
#   names; sha1-root: a self-signed SHA-1 root > sha1root-leaf (SHA-256).
#   eku-server, eku-code: leaves with extendedKeyUsage serverAuth / codeSigning.
set -e
out=$(cd "${1:-$(dirname "$0")}" && pwd)
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/ca.cnf" <<'CNF'
[ca]
default_ca = ca_section
[ca_section]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
commonName = supplied
organizationName = optional
organizationalUnitName = optional
[v3_ca]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
[v3_leaf]
basicConstraints = CA:false
keyUsage = digitalSignature
[v3_cafalse]
basicConstraints = critical,CA:false
keyUsage = keyCertSign
[v3_noku]
basicConstraints = critical,CA:true
keyUsage = critical,digitalSignature
[v3_pl0]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign
[v3_crit]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign
1.3.6.1.4.1.55555.1 = critical,ASN1:NULL
[v3_nc]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign
nameConstraints = critical,permitted;DNS:example.com
[v3_host]
basicConstraints = CA:false
subjectAltName = DNS:www.example.com,DNS:*.wild.example.com,DNS:*.co.uk,DNS:*.com,DNS:f*o.example.net,IP:192.0.2.7,IP:2001:db8::1
[v3_eku_server]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
[v3_eku_code]
basicConstraints = CA:false
extendedKeyUsage = codeSigning
CNF
: > "$work/index.txt"; echo 1000 > "$work/serial"
rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:${2:-2048} -out "$1.key" 2>/dev/null; }
ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
root() {  # name, key kind, digest
  $2 "$1"
  openssl req -x509 -new -key "$1.key" -subj "/O=Tarnex Test/CN=$1" -days 36500 -${3:-sha256} \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign -out "$1.pem"
}
issue() {  # name, issuer, extensions, key kind, [digest], [extra ca options]
  [ -f "$1.key" ] || $4 "$1"
  openssl req -new -key "$1.key" -subj "/O=Tarnex Test/OU=Trees/CN=$1" -out "$work/$1.csr"
  (cd "$work" && openssl ca -batch -notext -config ca.cnf -cert "$out/$2.pem" -keyfile "$out/$2.key" -extensions "$3" \
     -md "${5:-sha256}" -days 36500 $6 -in "$1.csr" -out "$out/$1.pem" 2>/dev/null)
}
root rsa-root rsa
issue rsa-int rsa-root v3_ca rsa
issue rsa-leaf rsa-int v3_leaf rsa
root ec-root ec
issue ec-int ec-root v3_ca ec
issue ec-leaf ec-int v3_leaf ec
for kind in cafalse noku crit nc; do
  issue $kind-int rsa-root v3_$kind ec
  issue $kind-leaf $kind-int v3_leaf ec
done
issue pl0-int rsa-root v3_pl0 ec
issue pl0-below pl0-int v3_ca ec
issue pl0-leaf pl0-below v3_leaf ec
rsa weak-int 1024
issue weak-int rsa-root v3_ca rsa
issue weak-leaf weak-int v3_leaf ec
issue md5-int rsa-root v3_ca ec md5
issue md5-leaf md5-int v3_leaf ec
issue sha1-int rsa-root v3_ca ec sha1
issue sha1-leaf sha1-int v3_leaf ec
root sha1-root rsa sha1
issue sha1root-leaf sha1-root v3_leaf ec
root other-root ec
issue host rsa-int v3_host ec
issue cn-only rsa-int v3_leaf ec
issue eku-server rsa-int v3_eku_server ec
issue eku-code rsa-int v3_eku_code ec
issue past rsa-int v3_leaf ec sha256 "-startdate 20000101000000Z -enddate 20010101000000Z"
issue late rsa-int v3_leaf ec sha256 "-startdate 20500101000000Z -enddate 20600101000000Z"
# Version 1: no extensions at all.
ec v1-root
openssl req -new -key v1-root.key -subj "/CN=v1-root" -out "$work/v1-root.csr"
openssl x509 -req -in "$work/v1-root.csr" -key v1-root.key -days 36500 -out v1-root.pem 2>/dev/null
issue v1-leaf v1-root v3_leaf ec
# basicConstraints twice: openssl merges repeated extensions, so the
# certificate is put together here and signed by rsa-root.
ec dup-int
python3 - "$out" <<'PY'
import sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
d = sys.argv[1]
def der(tag, body): 
    n = len(body)
    head = bytes([n]) if n < 128 else (bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 255]))
    return bytes([tag]) + head + body
root = x509.load_pem_x509_certificate(open(d + "/rsa-root.pem", "rb").read())
root_key = serialization.load_pem_private_key(open(d + "/rsa-root.key", "rb").read(), None)
key = serialization.load_pem_private_key(open(d + "/dup-int.key", "rb").read(), None)
spki = key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
name = x509.Name.from_rfc4514_string("CN=dup-int,OU=Trees,O=Tarnex Test").public_bytes()
sha256_rsa = der(0x30, der(6, bytes.fromhex("2a864886f70d01010b")) + b"\x05\x00")
basic = der(0x30, der(6, bytes.fromhex("551d13")) + b"\x01\x01\xff" + der(4, der(0x30, b"\x01\x01\xff")))
usage = der(0x30, der(6, bytes.fromhex("551d0f")) + b"\x01\x01\xff" + der(4, der(3, b"\x01\x06")))
validity = der(0x30, der(0x17, b"200101000000Z") + der(0x18, b"21000101000000Z"))
tbs = der(0x30, der(0xa0, der(2, b"\x02")) + der(2, b"\x10\x77") + sha256_rsa + root.subject.public_bytes() +
          validity + name + spki + der(0xa3, der(0x30, basic + usage + basic)))
signature = root_key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
certificate = der(0x30, tbs + sha256_rsa + der(3, b"\x00" + signature))
import base64
pem = base64.encodebytes(certificate).decode().replace("\n", "")
open(d + "/dup-int.pem", "w").write("-----BEGIN CERTIFICATE-----\n" +
    "\n".join(pem[i:i + 64] for i in range(0, len(pem), 64)) + "\n-----END CERTIFICATE-----\n")
PY
issue dup-leaf dup-int v3_leaf ec
# Only the keys that sign test data stay.
for f in *.key; do case $f in rsa-root.key|rsa-int.key|ec-root.key|ec-leaf.key|eku-code.key) ;; *) rm -f "$f" ;; esac; done
