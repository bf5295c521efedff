#!/usr/bin/env bash
# scripts/sign-windows with a throw-away self-signed code-signing certificate
# in a PKCS#12 file: the signed launcher and installer pass osslsigncode's
# verification against that certificate, a signed file changed afterwards
# fails it, and so does a file that was never signed.
# Usage: sign-e2e.sh SIGN_SCRIPT WORK_FOLDER PROGRAM...
set -euo pipefail
sign=$1 work=$2
shift 2
for tool in osslsigncode openssl; do command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }; done
fail() { echo "FAIL: $*" >&2; cat "$work/verify.txt" 2>/dev/null >&2 || true; exit 1; }

rm -rf "$work"
mkdir -p "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=ZARN test publisher" -addext extendedKeyUsage=codeSigning 2>/dev/null
(umask 077 && head -c 24 /dev/urandom | base64 >"$work/password")
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/publisher.p12" \
  -passout "file:$work/password"
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.txt" 2>&1; }

for program in "$@"; do
  copy=$work/$(basename "$program")
  cp "$program" "$copy"
  if verify "$copy"; then fail "$(basename "$program") passes verification unsigned"; fi
  "$sign" --pkcs12 "$work/publisher.p12" --password-file "$work/password" "$copy" 2>"$work/sign.txt" ||
    { cat "$work/sign.txt" >&2; fail "sign-windows failed on $(basename "$program")"; }
  verify "$copy" || fail "the signed $(basename "$program") does not verify"
  grep -q 'ZARN test publisher' "$work/verify.txt" || fail "the signature does not name the publisher"
  # Signed again (a second build step, say): one valid signature still.
  "$sign" --pkcs12 "$work/publisher.p12" --password-file "$work/password" "$copy" 2>"$work/sign.txt" ||
    fail "signing $(basename "$program") again failed"
  verify "$copy" || fail "$(basename "$program") signed twice does not verify"
  # One byte of the code changed after signing.
  python3 - "$copy" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[0x400] ^= 0xFF
open(sys.argv[1], "wb").write(data)
PY
  if verify "$copy"; then fail "$(basename "$program") changed after signing still verifies"; fi
done
echo "Authenticode: $# programs signed, verified, and refused once changed"
