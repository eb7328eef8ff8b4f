#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ormvale export and import against peers nobody here wrote: a second
# SoftHSM2 token, driven through PKCS#11 by softhsm_peer, that unwraps an
# exported key and signs with it and wraps a key of its own for import; and
# the openssl command, which unwraps the SHA-256 form by hand (pkeyutl for
# RSA-OAEP, enc for AES-KWP).  The device itself is a throwaway SoftHSM2
# token behind the stand-in, as in cli_e2e.sh.
#
# usage: key_wrap_e2e.sh ORMVALE QMCSP_ADMIN SOFTHSM_PEER
set -uo pipefail

ORMVALE=$(realpath "$1")
ADMIN=$(realpath "$2")
PEER_TOOL=$(realpath "$3")
MODULE=/usr/lib/softhsm/libsofthsm2.so

work=$(mktemp -d "${TMPDIR:-/tmp}/ormvale-key-wrap-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
umask 022

source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

hex_of() { od -An -tx1 -v "$1" | tr -d ' \n'; }

# flip_byte IN OFFSET OUT: a copy of IN with the byte at OFFSET inverted.
flip_byte() {
  cp "$1" "$3"
  local b
  b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((b ^ 255)))" | dd of="$3" bs=1 seek="$2" conv=notrunc status=none
}

# --- the device ----------------------------------------------------------------
make_device "key wrap e2e"

# --- the peer: a SoftHSM2 token of its own, with its own configuration -----------
mkdir peer-tokens
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/peer-tokens" >peer.conf
PEER_PIN=peer-$PIN
if ! SOFTHSM2_CONF=$work/peer.conf softhsm2-util --init-token --free --label peer --so-pin "so-$PEER_PIN" \
  --pin "$PEER_PIN" >peer-init.out 2>&1; then
  cat peer-init.out
  echo "key wrap e2e: 0 passed, 1 failed"
  exit 1
fi
peer() { SOFTHSM2_CONF=$work/peer.conf "$PEER_TOOL" "$MODULE" peer "$PEER_PIN" "$@"; }

# --- help and usage -------------------------------------------------------------------
for c in export import; do
  expect "$c --help" 0 "" "$ORMVALE" "$c" --help
  check "$c --help names the format" grep -qF "RSA-OAEP" out
done
expect "--help lists export and import" 0 "" "$ORMVALE" --help
check "the overview names both" sh -c "grep -q '^  export ' out && grep -q '^  import ' out"
expect "export without --out" 2 "ormvale export: usage: missing --out FILE" \
  "$ORMVALE" export --recipient r --envelope e
expect "import without --envelope-out" 2 "ormvale import: usage: missing --envelope-out FILE" \
  "$ORMVALE" import --recipient-key k --in w

# --- the key to send: generated on the device ---------------------------------------
expect "genkey" 0 "" "$ORMVALE" genkey --public pub.der --envelope key.env
openssl rsa -RSAPublicKey_in -inform DER -in pub.der -pubout -out pub.pem 2>/dev/null
expect "open the envelope" 0 "" "$ORMVALE" open --in key.env --out original.der
openssl pkcs8 -topk8 -nocrypt -inform DER -in original.der -outform DER -out original.p8
printf 'a message signed by the receiving token\n' >message.txt

# --- export to SoftHSM2: unwrap in two steps on the token, sign, verify ---------------
for bits in 2048 3072 4096; do
  expect "the peer makes a $bits-bit wrapping key" 0 "" peer keypair "wrap$bits" "$bits" "peer$bits.der"
  for aes in 128 256; do
    out="to-peer.$bits.$aes"
    expect "export for the peer's $bits-bit key, AES-$aes" 0 "" "$ORMVALE" export --recipient "peer$bits.der" \
      --envelope key.env --out "$out" --oaep-hash sha1 --aes-bits "$aes"
    # One RSA block, then the PKCS#8 key in whole 8-byte blocks plus one.
    kwp=$(((($(size_of original.p8) + 7) / 8 + 1) * 8))
    check "$out is a $((bits / 8))-byte block and $kwp bytes of key wrap" test "$(size_of "$out")" -eq $((bits / 8 + kwp))
    expect "the peer unwraps $out and signs" 0 "" peer unwrap-sign "wrap$bits" "$out" message.txt "sig.$bits.$aes"
    check "the peer's signature verifies with genkey's public key ($bits, AES-$aes)" \
      openssl dgst -sha256 -verify pub.pem -signature "sig.$bits.$aes" message.txt
  done
  # One byte flipped in either part: the OAEP block, or the key wrap (its
  # integrity check).
  flip_byte "to-peer.$bits.256" 7 bad-oaep
  flip_byte "to-peer.$bits.256" $((bits / 8 + 20)) bad-kwp
  expect "the peer refuses a flipped OAEP block ($bits)" 3 "C_UnwrapKey CKM_RSA_PKCS_OAEP" \
    peer unwrap-sign "wrap$bits" bad-oaep message.txt sig.bad
  expect "the peer refuses a flipped key wrap ($bits)" 3 "C_UnwrapKey CKM_AES_KEY_WRAP_PAD" \
    peer unwrap-sign "wrap$bits" bad-kwp message.txt sig.bad
done
# The SHA-256 form is not what this token takes: its unwrap fails at step one.
expect "export with SHA-256 for the peer" 0 "" "$ORMVALE" export --recipient peer2048.der --envelope key.env \
  --out to-peer.sha256
expect "the peer refuses the SHA-256 form (it takes SHA-1 only)" 3 "C_UnwrapKey CKM_RSA_PKCS_OAEP" \
  peer unwrap-sign wrap2048 to-peer.sha256 message.txt sig.bad

# --- export, unwrapped by the openssl command (SHA-256, the defaults) --------------------
# openssl_unwrap KEY IN HASH AES_BITS OUT: OAEP with pkeyutl, AES-KWP with enc.
openssl_unwrap() {
  local block=$(($(openssl pkey -in "$1" -noout -text 2>/dev/null | sed -nE '1s/.*\(([0-9]+) bit.*/\1/p') / 8))
  head -c "$block" "$2" >oaep.part
  tail -c +$((block + 1)) "$2" >kwp.part
  openssl pkeyutl -decrypt -inkey "$1" -pkeyopt rsa_padding_mode:oaep -pkeyopt "rsa_oaep_md:$3" \
    -pkeyopt "rsa_mgf1_md:$3" -in oaep.part -out aes.key || return 1
  [ "$(size_of aes.key)" -eq $(($4 / 8)) ] || return 1
  openssl enc "-id-aes$4-wrap-pad" -d -K "$(hex_of aes.key)" -iv A65959A6 -in kwp.part -out "$5"
}
for bits in 2048 3072 4096; do
  openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$bits" -out "w$bits.pem" 2>/dev/null
  openssl pkey -in "w$bits.pem" -pubout -out "w$bits.pub.pem"
  openssl rsa -in "w$bits.pem" -RSAPublicKey_out -outform DER -out "w$bits.rsapub.der" 2>/dev/null
done
for bits in 2048 3072 4096; do
  expect "export for a $bits-bit key with the defaults" 0 "" "$ORMVALE" export --recipient "w$bits.pub.pem" \
    --envelope key.env --out "ossl.$bits"
  check "export names the parameters" grep -qF "RSA-OAEP SHA-256 block of $((bits / 8)) bytes, then AES-256" out
  check "openssl unwraps the $bits-bit SHA-256 form" openssl_unwrap "w$bits.pem" "ossl.$bits" sha256 256 "ossl.$bits.p8"
  check "into the envelope's key as PKCS#8 ($bits)" cmp "ossl.$bits.p8" original.p8
done
expect "export with SHA-256 and AES-128, PKCS#1 DER recipient" 0 "" "$ORMVALE" export \
  --recipient w3072.rsapub.der --envelope key.env --out ossl.128 --aes-bits 128
check "openssl unwraps the AES-128 form" openssl_unwrap w3072.pem ossl.128 sha256 128 ossl.128.p8
check "into the envelope's key" cmp ossl.128.p8 original.p8
expect "export with SHA-1" 0 "" "$ORMVALE" export --recipient w2048.pub.pem --envelope key.env --out ossl.sha1 \
  --oaep-hash sha1
check "openssl unwraps the SHA-1 form" openssl_unwrap w2048.pem ossl.sha1 sha1 256 ossl.sha1.p8
check "into the envelope's key" cmp ossl.sha1.p8 original.p8
check "two exports draw two AES keys" sh -c '! cmp -s ossl.2048 to-peer.2048.256 && ! cmp -s ossl.2048 ossl.sha1'

# --- export: the recipients refused ----------------------------------------------------
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out w1024.pem 2>/dev/null
openssl pkey -in w1024.pem -pubout -out w1024.pub.pem
expect "export for a 1024-bit key" 5 "'w1024.pub.pem' holds a 1024-bit RSA key; a wrapping key has 2048 to 4096 bits" \
  "$ORMVALE" export --recipient w1024.pub.pem --envelope key.env --out x1
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4104 -out w4104.pem 2>/dev/null
openssl pkey -in w4104.pem -pubout -out w4104.pub.pem
expect "export for a 4104-bit key" 5 "holds a 4104-bit RSA key; a wrapping key has 2048 to 4096 bits" \
  "$ORMVALE" export --recipient w4104.pub.pem --envelope key.env --out x1
printf 'asn1=SEQUENCE:pub\n[pub]\nn=INTEGER:0x%s\ne=INTEGER:65537\n' "$(openssl prime -generate -bits 2048 -hex)" \
  >prime.cnf
openssl asn1parse -genconf prime.cnf -out prime.pub.der -noout
expect "export for a prime modulus" 5 "'prime.pub.der' holds an RSA public key that fails OpenSSL's public-key check" \
  "$ORMVALE" export --recipient prime.pub.der --envelope key.env --out x1
expect "export for a private key" 5 "'w2048.pem' holds an RSA private key, not an RSA public key" \
  "$ORMVALE" export --recipient w2048.pem --envelope key.env --out x1
printf 'not a key, just text' >plain.txt
expect "seal some text" 0 "" "$ORMVALE" seal --in plain.txt --out text.env
expect "export an envelope that holds no key" 5 "'text.env' opened, but what it holds is not a PKCS#1 RSAPrivateKey" \
  "$ORMVALE" export --recipient w2048.pub.pem --envelope text.env --out x1
flip_byte key.env $(($(size_of key.env) - 17)) bad.env
expect "export an envelope that does not open" 7 "envelope: the envelope did not open (C_DecMsgAppMasterKeyCur" \
  "$ORMVALE" export --recipient w2048.pub.pem --envelope bad.env --out x1
expect "export with an unknown hash" 2 "option --oaep-hash takes sha1|sha256, not 'sha384'" \
  "$ORMVALE" export --recipient w2048.pub.pem --envelope key.env --out x1 --oaep-hash sha384
expect "export with AES-192" 2 "option --aes-bits takes 128|256, not '192'" \
  "$ORMVALE" export --recipient w2048.pub.pem --envelope key.env --out x1 --aes-bits 192
expect "export keeps an existing output" 6 "'ossl.2048' exists (use --force to replace it)" \
  "$ORMVALE" export --recipient w2048.pub.pem --envelope key.env --out ossl.2048
cp key.env key.env.before
expect "export onto its own envelope" 2 "--envelope and --out name the same file" \
  "$ORMVALE" export --recipient w2048.pub.pem --envelope key.env --out key.env --force
ln -s key.env key-link.env
for other in ./key.env "$work/key.env" key-link.env; do
  expect "export onto its own envelope named $other" 2 "--envelope and --out name the same file" \
    "$ORMVALE" export --recipient w2048.pub.pem --envelope "$other" --out key.env --force
done
check "the envelope is untouched" cmp key.env key.env.before
check "a refused export writes nothing" test ! -e x1
expect "export to standard output" 0 "" sh -c "'$ORMVALE' export --recipient w2048.pub.pem --envelope key.env \
  --out - >stdout.wrapped"
check "with the summary on standard error" grep -qF "wrapped key  standard output" err
check "what went to standard output unwraps" openssl_unwrap w2048.pem stdout.wrapped sha256 256 stdout.p8
check "into the envelope's key" cmp stdout.p8 original.p8

# --- import from SoftHSM2: wrapped on the token, then transfer and recover -------------
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out r.pem 2>/dev/null
openssl pkey -in r.pem -pubout -out r.pub.pem
for bits in 2048 3072 4096; do
  for keybits in 1024 2048; do
    name="from-peer.$bits.$keybits"
    expect "the peer wraps a $keybits-bit key for a $bits-bit wrapping key" 0 "" \
      peer wrap "w$bits.rsapub.der" "$keybits" "$name" "$name.key"
    expect "import $name" 0 "" "$ORMVALE" import --recipient-key "w$bits.pem" --in "$name" \
      --envelope-out "$name.env" --oaep-hash sha1
    check "its envelope is mode 0600" test "$(stat -c %a "$name.env")" = 600
    expect "transfer the imported key ($name)" 0 "" "$ORMVALE" transfer --envelope "$name.env" --recipient r.pub.pem \
      --session-key "$name.sk" --wrapped-key "$name.wk"
    expect "recover it ($name)" 0 "" "$ORMVALE" recover --recipient-key r.pem --session-key "$name.sk" \
      --wrapped-key "$name.wk" --out "$name.recovered"
    check "the recovered key is the peer's key ($name)" cmp "$name.recovered" "$name.key"
  done
done
# One byte flipped in either part.
flip_byte from-peer.3072.2048 100 bad-oaep.in
flip_byte from-peer.3072.2048 $((384 + 30)) bad-kwp.in
expect "import refuses a flipped OAEP block" 5 "has an RSA-OAEP block (SHA-1) that does not decipher with this wrapping key" \
  "$ORMVALE" import --recipient-key w3072.pem --in bad-oaep.in --envelope-out x2 --oaep-hash sha1
expect "import refuses a flipped key wrap" 5 "fails the AES key wrap's integrity check" \
  "$ORMVALE" import --recipient-key w3072.pem --in bad-kwp.in --envelope-out x2 --oaep-hash sha1
expect "import with the wrong hash" 5 "has an RSA-OAEP block (SHA-256) that does not decipher" \
  "$ORMVALE" import --recipient-key w3072.pem --in from-peer.3072.2048 --envelope-out x2
expect "import with another wrapping key" 5 "does not decipher with this wrapping key" \
  "$ORMVALE" import --recipient-key w2048.pem --in from-peer.3072.2048 --envelope-out x2 --oaep-hash sha1
head -c 399 from-peer.3072.2048 >short.in
expect "import a truncated file" 5 "'short.in' is 399 bytes long; for this 3072-bit wrapping key it is a 384-byte" \
  "$ORMVALE" import --recipient-key w3072.pem --in short.in --envelope-out x2 --oaep-hash sha1
expect "the peer wraps a 3072-bit key" 0 "" peer wrap w2048.rsapub.der 3072 big.in big.key
expect "import refuses a key larger than the device's records" 5 \
  "is a 3072-bit RSA key; the device's key records hold 512-, 768-, 1024- and 2048-bit keys" \
  "$ORMVALE" import --recipient-key w2048.pem --in big.in --envelope-out x2 --oaep-hash sha1

# --- import of what the openssl command wraps ------------------------------------------
# openssl_wrap P8_DER PUB HASH AES_BITS OUT
openssl_wrap() {
  head -c $(($4 / 8)) /dev/urandom >aes.key
  openssl pkeyutl -encrypt -pubin -inkey "$2" -pkeyopt rsa_padding_mode:oaep -pkeyopt "rsa_oaep_md:$3" \
    -pkeyopt "rsa_mgf1_md:$3" -in aes.key -out oaep.part || return 1
  openssl enc "-id-aes$4-wrap-pad" -e -K "$(hex_of aes.key)" -iv A65959A6 -in "$1" -out kwp.part || return 1
  cat oaep.part kwp.part >"$5"
}
for aes in 128 192 256; do
  openssl_wrap original.p8 w4096.pub.pem sha256 "$aes" "ossl-wrapped.$aes"
  expect "import what openssl wrapped with AES-$aes" 0 "" "$ORMVALE" import --recipient-key w4096.pem \
    --in "ossl-wrapped.$aes" --envelope-out "ossl-import.$aes.env"
  expect "open it" 0 "" "$ORMVALE" open --in "ossl-import.$aes.env" --out "ossl-import.$aes.der"
  check "it holds the original key (AES-$aes)" cmp "ossl-import.$aes.der" original.der
done
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in ec.pem -outform DER -out ec.p8
openssl_wrap ec.p8 w2048.pub.pem sha256 256 ec.in
expect "import refuses an EC key" 5 "is a key of type EC; only RSA (rsaEncryption) keys are taken" \
  "$ORMVALE" import --recipient-key w2048.pem --in ec.in --envelope-out x2
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_primes:3 -out three.pem 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in three.pem -outform DER -out three.p8
openssl_wrap three.p8 w2048.pub.pem sha256 256 three.in
expect "import refuses a three-prime key" 5 "is a multi-prime RSA key; the device's key records hold two primes" \
  "$ORMVALE" import --recipient-key w2048.pem --in three.in --envelope-out x2
openssl_wrap original.der w2048.pub.pem sha256 256 pkcs1.in
expect "import refuses a PKCS#1 key where PKCS#8 belongs" 5 "is not a PKCS#8 PrivateKeyInfo" \
  "$ORMVALE" import --recipient-key w2048.pem --in pkcs1.in --envelope-out x2
expect "import onto its own input" 2 "--in and --envelope-out name the same file" \
  "$ORMVALE" import --recipient-key w2048.pem --in ec.in --envelope-out ec.in --force
cp ec.in ec.in.before
expect "import onto its own input by another name" 2 "--in and --envelope-out name the same file" \
  "$ORMVALE" import --recipient-key w2048.pem --in ec.in --envelope-out ./ec.in --force
check "the input is untouched" cmp ec.in ec.in.before
check "a refused import writes nothing" test ! -e x2

# --- no secret in any output ---------------------------------------------------------
check "the PINs appear in no output" sh -c "! grep -qF -e '$PIN' -e '$PEER_PIN' all-output"

echo "key wrap e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
