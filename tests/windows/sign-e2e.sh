#!/usr/bin/env bash
# scripts/sign-windows with a throw-away self-signed code-signing certificate
# in a PKCS#12 file: the signed launcher and installer pass osslsigncode's
# verification against that certificate, a signed file changed afterwards
# fails it, and so does a file that was never signed. Then the same key on a
# SoftHSM token signs through its PKCS#11 module.
# Usage: sign-e2e.sh SIGN_SCRIPT WORK_FOLDER PROGRAM...
set -euo pipefail
sign=$1 work=$2
shift 2
for tool in osslsigncode openssl softhsm2-util pkcs11-tool; do command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }; done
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
# The same key on a token (SoftHSM, a PKCS#11 token in software): the key is
# used through the module and never read out.
module=/usr/lib/softhsm/libsofthsm2.so
export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir -p "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" >"$SOFTHSM2_CONF"
(umask 077 && echo 2468 >"$work/pin")
softhsm2-util --init-token --free --label zarn-test --pin "$(cat "$work/pin")" --so-pin 13579 >/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$work/key.pem" -outform DER -out "$work/key.der"
pkcs11-tool --module "$module" --token-label zarn-test --login --pin "$(cat "$work/pin")" \
  --write-object "$work/key.der" --type privkey --id 01 --label publisher >/dev/null 2>&1
rm -f "$work/key.der"
copy=$work/token-$(basename "$1")
cp "$1" "$copy"
"$sign" --pkcs11-module "$module" --key 'pkcs11:token=zarn-test;object=publisher;type=private' \
  --certs "$work/cert.pem" --password-file "$work/pin" "$copy" 2>"$work/sign.txt" ||
  { cat "$work/sign.txt" >&2; fail "sign-windows failed with the token"; }
verify "$copy" || fail "the program signed with the token does not verify"
echo "Authenticode: $# programs signed (PKCS#12), verified, and refused once changed; signed from a PKCS#11 token too"
