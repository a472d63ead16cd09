#!/usr/bin/env bash
# Makes a throw-away CA and a server certificate for 127.0.0.1 and localhost in FOLDER:
# ca.pem, server.pem, server.key. For local demos, benchmarks and window tests only; nothing
# outside them trusts this CA.
set -euo pipefail
folder=$1
mkdir -p "$folder"
cd "$folder"

# full_signature CERT: r and s of the certificate's P-256 signature both take 32 bytes. Wine's
# crypt32 (8.0) does not pad a shorter one (about 1 signature in 128) and then fails to verify
# it, so the Windows program under Wine would refuse the server at random. ECDSA signs with a
# fresh random nonce: signing again gives another signature.
full_signature() {
  openssl x509 -in "$1" -outform DER | python3 -c '
import sys
der = sys.stdin.buffer.read()
def item(data, at):  # (start of the content, its length) of the DER item at `at`
    length, at = data[at + 1], at + 2
    if length & 0x80:
        count = length & 0x7F
        length, at = int.from_bytes(data[at:at + count], "big"), at + count
    return at, length
at, _ = item(der, 0)
for _ in range(2):  # past the signed part and the signature algorithm
    start, length = item(der, at)
    at = start + length
start, length = item(der, at)
signature = der[start + 1:start + length]  # past the unused-bits byte
at, _ = item(signature, 0)
for _ in range(2):
    start, length = item(signature, at)
    if len(signature[start:start + length].lstrip(b"\0")) != 32:
        sys.exit(1)
    at = start + length
'
}

for _ in $(seq 64); do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 7 \
    -subj "/CN=QLMR local CA" -keyout ca.key -out ca.pem \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  full_signature ca.pem && break
done
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout server.key -out server.csr 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' > server.ext
for _ in $(seq 64); do
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 7 \
    -extfile server.ext -out server.pem 2>/dev/null
  full_signature server.pem && break
done
full_signature ca.pem && full_signature server.pem || {
  echo "make-pki: no full-length signature in 64 tries" >&2
  exit 1
}
rm -f server.csr server.ext ca.srl
