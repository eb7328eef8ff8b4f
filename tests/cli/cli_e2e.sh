#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The ormvale tool end to end on a throwaway device (NSS softoken), with recipient
# keys that OpenSSL makes in every form and syntax it writes, and the bad
# files and wrong keys a user may give, each with its message and exit code.
#
# usage: cli_e2e.sh ORMVALE QMCSP_ADMIN
set -uo pipefail

ORMVALE=$(realpath "$1")
ADMIN=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/ormvale-cli-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
umask 022

source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

mode_of() { stat -c %a "$1"; }
modulus_of_public() { openssl rsa -RSAPublicKey_in -inform "$2" -in "$1" -noout -modulus 2>/dev/null; }
modulus_of_private() { openssl rsa -inform "$2" -in "$1" -noout -modulus 2>/dev/null; }

# --- the token ---------------------------------------------------------------
# The device is a SoftHSM2 token: the diagnosis and signal cases below
# reach into its token.object, which an NSS database does not have.
make_device "cli e2e" --backend softhsm2

# --- help, version, usage ------------------------------------------------------
expect "--help" 0 "" "$ORMVALE" --help
check "--help lists the exit codes" grep -q "13  recover: the private key was not deciphered" out
check "--help lists the exit codes of the signals" grep -q "143  stopped by SIGTERM" out
expect "--version" 0 "" "$ORMVALE" --version
for c in genkey transfer recover seal open demo; do
  expect "$c --help" 0 "" "$ORMVALE" "$c" --help
done
expect "no command" 2 "ormvale: usage: no command given" "$ORMVALE"
expect "unknown command" 2 "unknown command 'keygen'" "$ORMVALE" keygen
expect "missing option" 2 "ormvale genkey: usage: missing --envelope FILE" "$ORMVALE" genkey --public p.der
expect "same output twice" 2 "--public and --envelope name the same file" \
  "$ORMVALE" genkey --public k --envelope k
expect "bad form" 2 "option --form takes der|pem, not 'xml'" \
  "$ORMVALE" genkey --public p --envelope e --form xml
expect "demo bits" 2 "option --recipient-bits takes 512|768|1024|2048, not '4096'" "$ORMVALE" demo --recipient-bits 4096

# --- genkey ----------------------------------------------------------------------
expect "genkey DER" 0 "" "$ORMVALE" genkey --public pub.der --envelope key.env
check "public key DER is 140 bytes" test "$(size_of pub.der)" -eq 140
check "OpenSSL reads the PKCS#1 public key" modulus_of_public pub.der DER
check "envelope is mode 0600" test "$(mode_of key.env)" = 600
check "public key follows the umask" test "$(mode_of pub.der)" = 644
env_size=$(size_of key.env)
check "envelope is a multiple of 16 of at most 624 bytes" test $((env_size % 16)) -eq 0 -a "$env_size" -le 624

expect "genkey PEM" 0 "" "$ORMVALE" genkey --public pub.pem --envelope key2.env --form pem
check "PEM public key has the PKCS#1 label" grep -q '^-----BEGIN RSA PUBLIC KEY-----$' pub.pem
check "OpenSSL reads the PEM public key" modulus_of_public pub.pem PEM
cp key.env key.env.before
expect "genkey keeps existing files" 6 "'key.env' exists (use --force to replace it)" \
  "$ORMVALE" genkey --public pub.new --envelope key.env
check "the existing envelope is untouched" cmp key.env key.env.before
check "nothing written beside it" test ! -e pub.new
expect "genkey --force" 0 "" "$ORMVALE" genkey --public pub.der --envelope key.env --force
check "a new key pair replaced the old" sh -c '! cmp -s key.env key.env.before'

# --force replaces regular files only: a link, a FIFO or a device node of
# the name is refused and left as it was.
printf 'kept' >kept.txt
ln -s kept.txt link.out
mkfifo fifo.out
expect "--force onto a symbolic link" 6 "'link.out' is a symbolic link; only a regular file is replaced" \
  "$ORMVALE" genkey --public pub.x --envelope link.out --force
check "the link and its file stay" sh -c 'test -L link.out && test "$(cat kept.txt)" = kept'
expect "--force onto a FIFO" 6 "'fifo.out' is a FIFO; only a regular file is replaced" \
  "$ORMVALE" genkey --public fifo.out --envelope env.x --force
check "the FIFO stays" test -p fifo.out
expect "onto a FIFO without --force" 6 "'fifo.out' is a FIFO" \
  sh -c "printf x | '$ORMVALE' seal --out fifo.out"
if [ "$(id -u)" -eq 0 ] && mknod null.out c 1 3 2>/dev/null; then
  expect "--force onto a character device" 6 "'null.out' is a character device; only a regular file is replaced" \
    sh -c "printf x | '$ORMVALE' seal --out null.out --force"
  check "the device node stays" test -c null.out
fi
check "nothing written beside them" test ! -e pub.x -a ! -e env.x

# "-" is standard output for every output; the summary then goes to
# standard error.
expect "genkey --public -" 0 "" sh -c "'$ORMVALE' genkey --public - --form pem --envelope key3.env >pub3.pem"
check "the PEM public key came on standard output" modulus_of_public pub3.pem PEM
check "and the summary on standard error" grep -q '^  public key  standard output (251 bytes, PKCS#1 PEM)$' err
expect "genkey --envelope -" 0 "" sh -c "'$ORMVALE' genkey --public pub4.der --envelope - >key4.env"
check "the envelope's line gives no file mode for standard output" \
  grep -qE '^  envelope    standard output \([0-9]+ bytes\)$' err
expect "two outputs on standard output" 2 "--public and --envelope both write to standard output" \
  "$ORMVALE" genkey --public - --envelope -

expect "open the envelope" 0 "" "$ORMVALE" open --in key.env --out original.der
check "the envelope holds a consistent RSA private key" openssl rsa -inform DER -in original.der -check -noout
check "of the generated public key" \
  test "$(modulus_of_private original.der DER)" = "$(modulus_of_public pub.der DER)"

# --- recipients from openssl genpkey, in every form ------------------------------
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out r.p8.pem 2>/dev/null
openssl pkey -in r.p8.pem -outform DER -out r.p8.der
openssl rsa -in r.p8.pem -traditional -out r.p1.pem 2>/dev/null
openssl rsa -in r.p8.pem -traditional -outform DER -out r.p1.der 2>/dev/null
openssl pkey -in r.p8.pem -pubout -out r.spki.pem
openssl pkey -in r.p8.pem -pubout -outform DER -out r.spki.der
openssl rsa -in r.p8.pem -RSAPublicKey_out -out r.rsapub.pem 2>/dev/null
openssl rsa -in r.p8.pem -RSAPublicKey_out -outform DER -out r.rsapub.der 2>/dev/null

publics=(r.rsapub.der r.rsapub.pem r.spki.der r.spki.pem)
privates=(r.p1.der r.p1.pem r.p8.der r.p8.pem)
for pub in "${publics[@]}"; do
  expect "transfer to $pub" 0 "" "$ORMVALE" transfer --envelope key.env --recipient "$pub" \
    --session-key "sk.$pub" --wrapped-key "wk.$pub"
  check "session key for $pub is one 2048-bit block" test "$(size_of "sk.$pub")" -eq 256
  check "OpenSSL deciphers the session key for $pub into 16 bytes" \
    test "$(openssl pkeyutl -decrypt -inkey r.p8.pem -pkeyopt rsa_padding_mode:pkcs1 -in "sk.$pub" | wc -c)" -eq 16
  for priv in "${privates[@]}"; do
    for form in der pem; do
      out="rec.$pub.$priv.$form"
      expect "recover $pub with $priv as $form" 0 "" "$ORMVALE" recover --recipient-key "$priv" \
        --session-key "sk.$pub" --wrapped-key "wk.$pub" --out "$out" --form "$form"
      if [ "$form" = der ]; then
        check "recovered ($pub, $priv) is exactly the original" cmp "$out" original.der
      else
        check "recovered PEM ($pub, $priv) has the PKCS#1 label and the original inside" \
          sh -c "grep -q '^-----BEGIN RSA PRIVATE KEY-----\$' '$out' && openssl rsa -in '$out' -traditional -outform DER 2>/dev/null | cmp -s - original.der"
      fi
      check "recovered key $out is mode 0600" test "$(mode_of "$out")" = 600
    done
  done
done

# The smaller recipients: one block as long as the modulus.
for bits in 512 768 1024; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out r$bits.pem 2>/dev/null
  openssl pkey -in r$bits.pem -pubout -out r$bits.pub.pem
  expect "transfer to a $bits-bit recipient" 0 "" "$ORMVALE" transfer --envelope key.env --recipient r$bits.pub.pem \
    --session-key sk.$bits --wrapped-key wk.$bits
  check "its session key is $((bits / 8)) bytes" test "$(size_of sk.$bits)" -eq $((bits / 8))
  expect "recover with the $bits-bit key" 0 "" "$ORMVALE" recover --recipient-key r$bits.pem \
    --session-key sk.$bits --wrapped-key wk.$bits --out rec.$bits
  check "and get the original" cmp rec.$bits original.der
done
cp r1024.pem small.pem

# --- transfer and recover: bad files and wrong keys ------------------------------
expect "transfer to a private key" 5 "recipient key: 'r.p8.pem' holds an RSA private key, not an RSA public key" \
  "$ORMVALE" transfer --envelope key.env --recipient r.p8.pem --session-key x1 --wrapped-key x2
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem 2>/dev/null
openssl pkey -in ec.pem -pubout -out ec.pub.pem
expect "transfer to an EC key" 5 "'ec.pub.pem' holds a key of type EC; only RSA (rsaEncryption) keys are taken" \
  "$ORMVALE" transfer --envelope key.env --recipient ec.pub.pem --session-key x1 --wrapped-key x2
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2056 -out big.pem 2>/dev/null
openssl pkey -in big.pem -pubout -out big.pub.pem
expect "transfer to a 2056-bit key" 5 "holds a 2056-bit RSA key; the library takes 512-, 768-, 1024- and 2048-bit keys" \
  "$ORMVALE" transfer --envelope key.env --recipient big.pub.pem --session-key x1 --wrapped-key x2
echo "not a key" >junk.txt
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1536 -out r1536.pem 2>/dev/null
openssl pkey -in r1536.pem -pubout -out r1536.pub.pem
expect "transfer to a 1536-bit key (its holder could not recover)" 5 "holds a 1536-bit RSA key; the library takes" \
  "$ORMVALE" transfer --envelope key.env --recipient r1536.pub.pem --session-key x1 --wrapped-key x2
# A prime "modulus" of a size the library takes: the session key enciphered
# for it would be deciphered with the public key alone.
printf 'asn1=SEQUENCE:pub\n[pub]\nn=INTEGER:0x%s\ne=INTEGER:65537\n' "$(openssl prime -generate -bits 1024 -hex)" >prime.cnf
openssl asn1parse -genconf prime.cnf -out prime.pub.der -noout
expect "transfer to a prime modulus" 5 "'prime.pub.der' holds an RSA public key that fails OpenSSL's public-key check" \
  "$ORMVALE" transfer --envelope key.env --recipient prime.pub.der --session-key x1 --wrapped-key x2
expect "transfer to a text file" 5 "'junk.txt' is neither DER nor PEM" \
  "$ORMVALE" transfer --envelope key.env --recipient junk.txt --session-key x1 --wrapped-key x2
expect "transfer with a missing envelope" 5 "envelope: cannot read 'none.env': No such file or directory" \
  "$ORMVALE" transfer --envelope none.env --recipient r.spki.pem --session-key x1 --wrapped-key x2
head -c 17 key.env >short.env
expect "transfer with a 17-byte envelope" 5 "'short.env' is 17 bytes long; an envelope is a multiple of 16" \
  "$ORMVALE" transfer --envelope short.env --recipient r.spki.pem --session-key x1 --wrapped-key x2
check "a failed transfer writes nothing" test ! -e x1 -a ! -e x2

# flip_byte IN OFFSET MASK OUT: a copy of IN with one byte XORed with MASK.
flip_byte() {
  local -a bytes
  read -r -a bytes <<<"$(od -An -tu1 -v "$1" | tr -s ' \n' '  ')"
  local i text=""
  for i in "${!bytes[@]}"; do
    local b=${bytes[$i]}
    [ "$i" -eq "$2" ] && b=$((b ^ $3))
    text+=$(printf '\\%03o' "$b")
  done
  printf "$text" >"$4"
}

# The stand-in's master cipher is AES-128-CBC: flipping bits of the
# second-to-last block flips the same bits of the last deciphered block.
# Here that is the padding byte (0x10 becomes 0xe0), so the envelope is
# refused; flipping another byte garbles the text, and since an envelope
# carries no integrity check it still opens.
printf 'sixteen bytes!!!' >sixteen.txt
expect "seal 16 bytes" 0 "" "$ORMVALE" seal --in sixteen.txt --out sixteen.env
check "into 32 bytes" test "$(size_of sixteen.env)" -eq 32
flip_byte sixteen.env 15 240 bad-padding.env
flip_byte sixteen.env 14 1 altered.env
expect "open an envelope with bad padding" 7 "open: the envelope did not open (C_DecMsgAppMasterKeyCur status 1)" \
  "$ORMVALE" open --in bad-padding.env --out x3
expect "transfer an envelope that does not open" 7 "transfer: the library refused the transfer (C_Ormvale status 1)" \
  "$ORMVALE" transfer --envelope bad-padding.env --recipient r.spki.pem --session-key x1 --wrapped-key x2
expect "an altered envelope opens without complaint (no integrity check)" 0 "" \
  "$ORMVALE" open --in altered.env --out altered.txt
check "to another text of the same length" sh -c '! cmp -s altered.txt sixteen.txt && test "$(stat -c %s altered.txt)" -eq 16'

openssl pkey -in r.p8.pem -aes128 -passout pass:secret -out enc.pem
# Without --passin and with no terminal (setsid: none to open) the
# passphrase cannot be asked.
expect "recover with an encrypted key and no terminal" 5 \
  "'enc.pem' holds an encrypted private key, and its passphrase was not had: there is no terminal to ask on" \
  setsid -w "$ORMVALE" recover --recipient-key enc.pem --session-key sk.r.spki.pem --wrapped-key wk.r.spki.pem --out x4
expect "recover with a public key" 5 "'r.spki.pem' holds an RSA public key, not an RSA private key" \
  "$ORMVALE" recover --recipient-key r.spki.pem --session-key sk.r.spki.pem --wrapped-key wk.r.spki.pem --out x4
# A 2048-bit block is longer than a 1024-bit key's modulus: status 2.
expect "recover with another recipient's key" 12 \
  "session key: the session key was not recovered (C_GetPriKey status 2)" \
  "$ORMVALE" recover --recipient-key small.pem --session-key sk.r.spki.pem --wrapped-key wk.r.spki.pem --out x4
head -c 33 wk.r.spki.pem >wk.short
expect "recover with a truncated wrapped key" 13 \
  "wrapped key: the private key was not deciphered (C_GetPriKey status 3)" \
  "$ORMVALE" recover --recipient-key r.p8.pem --session-key sk.r.spki.pem --wrapped-key wk.short --out x4
# The session key of one transfer and the wrapped key of another: the
# padding check fails (status 3) or passes on noise that is no key; either
# way nothing is written.
expect "recover with a wrapped key of another transfer" 13 "wrapped key: " \
  "$ORMVALE" recover --recipient-key r.p8.pem --session-key sk.r.spki.pem --wrapped-key wk.r.rsapub.der --out x4
check "a failed recover writes nothing" test ! -e x4
expect "recover keeps an existing output" 6 "'original.der' exists (use --force to replace it)" \
  "$ORMVALE" recover --recipient-key r.p8.pem --session-key sk.r.spki.pem --wrapped-key wk.r.spki.pem \
  --out original.der

expect "recover --out -" 0 "" sh -c "'$ORMVALE' recover --recipient-key r.p8.pem --session-key sk.r.spki.pem \
  --wrapped-key wk.r.spki.pem --out - >stdout.der"
check "gives the original on standard output" cmp stdout.der original.der
check "and its summary gives no file mode for standard output" \
  grep -qE '^  private key  standard output \([0-9]+ bytes, PKCS#1 DER\)$' err
expect "transfer --session-key -" 0 "" sh -c "'$ORMVALE' transfer --envelope key.env --recipient r.spki.pem \
  --session-key - --wrapped-key wk.stdout >sk.stdout"
check "and its session key recovers" "$ORMVALE" recover --recipient-key r.p8.pem --session-key sk.stdout \
  --wrapped-key wk.stdout --out rec.stdout
check "to the original" cmp rec.stdout original.der
expect "transfer with two inputs on standard input" 2 "--envelope and --recipient both read standard input" \
  "$ORMVALE" transfer --envelope - --recipient - --session-key x1 --wrapped-key x2
expect "recover with two inputs on standard input" 2 "--session-key and --wrapped-key both read standard input" \
  "$ORMVALE" recover --recipient-key r.p8.pem --session-key - --wrapped-key - --out x4
expect "recover with the recipient key on standard input" 0 "" sh -c "'$ORMVALE' recover --recipient-key - \
  --session-key sk.r.spki.pem --wrapped-key wk.r.spki.pem --out rec.stdin <r.p8.pem"
check "gives the original" cmp rec.stdin original.der

# --- seal and open ------------------------------------------------------------------
expect "seal and open through pipes" 0 "" sh -c "printf 'hello, device' | '$ORMVALE' seal | '$ORMVALE' open >piped.txt"
check "the pipe gives the text back" test "$(cat piped.txt)" = "hello, device"
expect "seal nothing" 0 "" sh -c "'$ORMVALE' seal </dev/null >empty.env"
check "an empty text gives a 16-byte envelope" test "$(size_of empty.env)" -eq 16
head -c 4095 /dev/urandom >max.bin
expect "seal 4095 bytes" 0 "" "$ORMVALE" seal --in max.bin --out max.env
check "into 4096 bytes" test "$(size_of max.env)" -eq 4096
check "the sealed envelope is mode 0600" test "$(mode_of max.env)" = 600
expect "open 4096 bytes" 0 "" "$ORMVALE" open --in max.env --out max.out
check "the opened text is the original" cmp max.bin max.out
check "the opened text is mode 0600" test "$(mode_of max.out)" = 600
head -c 4096 /dev/urandom >toolong.bin
expect "seal 4096 bytes" 5 "input: 'toolong.bin' is longer than 4095 bytes" "$ORMVALE" seal --in toolong.bin

# --- configuration ------------------------------------------------------------------
expect "no PIN setting" 3 "configuration: ORMVALE_PIN_FILE is not set" \
  env -u ORMVALE_PIN_FILE "$ORMVALE" seal --in sixteen.txt
expect "a missing PIN file" 3 "cannot read the PIN file '$work/none.pin' (ORMVALE_PIN_FILE)" \
  env ORMVALE_PIN_FILE="$work/none.pin" "$ORMVALE" seal --in sixteen.txt
cp user.pin open.pin
chmod 644 open.pin
expect "a PIN file others may read" 3 "has mode 0644: group or others may read it; run chmod 600" \
  env ORMVALE_PIN_FILE="$work/open.pin" "$ORMVALE" seal --in sixteen.txt
cp user.pin shared.pin
chmod 620 shared.pin
expect "a PIN file the group may write" 3 "has mode 0620: group or others may write it; run chmod 600" \
  env ORMVALE_PIN_FILE="$work/shared.pin" "$ORMVALE" seal --in sixteen.txt
if [ "$(id -u)" -eq 0 ]; then
  cp user.pin foreign.pin
  chown 65534 foreign.pin
  expect "a PIN file of another user" 3 "belongs to another user (uid 65534)" \
    env ORMVALE_PIN_FILE="$work/foreign.pin" "$ORMVALE" seal --in sixteen.txt
fi
printf '1234567' >short.pin
chmod 600 short.pin
expect "a PIN of 7 characters" 3 "must hold exactly 8 printable ASCII characters" \
  env ORMVALE_PIN_FILE="$work/short.pin" "$ORMVALE" seal --in sixteen.txt
ln -s user.pin link.pin
expect "a PIN file behind a symbolic link" 3 "is a symbolic link" \
  env ORMVALE_PIN_FILE="$work/link.pin" "$ORMVALE" seal --in sixteen.txt
printf 'Wrong123' >wrong.pin
chmod 600 wrong.pin
expect "a wrong PIN" 4 "device: the device session did not open (C_InitDevice status 1)" \
  env ORMVALE_PIN_FILE="$work/wrong.pin" "$ORMVALE" seal --in sixteen.txt
printf '[pkcs11]\ntoken_label = x\nslot = 1\n' >bad.ini
expect "a device configuration the stand-in cannot use" 3 \
  "the device configuration is unusable: $work/bad.ini: line 3: unknown key 'slot' in [pkcs11]" \
  env QMCSP_CONF="$work/bad.ini" "$ORMVALE" seal --in sixteen.txt
expect "a missing device configuration" 3 "cannot read the device configuration '$work/none.ini' (QMCSP_CONF)" \
  env QMCSP_CONF="$work/none.ini" "$ORMVALE" seal --in sixteen.txt
if [ ! -e /etc/qmcsp/qmcrypt.ini ]; then
  expect "no device configuration" 3 "QMCSP_CONF is not set and /etc/qmcsp/qmcrypt.ini does not exist" \
    env -u QMCSP_CONF "$ORMVALE" seal --in sixteen.txt
fi

# --- why the device session did not open ---------------------------------------------
# The stand-in answers 1 whatever failed; the tool names the step: each row
# is a configuration with one fault, the exit code and the line.
sed "s|^module = .*|module = $work/none.so|" "$QMCSP_CONF" >nomodule.ini
cp /usr/lib/softhsm/libsofthsm2.so open-module.so
chmod 666 open-module.so
sed "s|^module = .*|module = $work/open-module.so|" "$QMCSP_CONF" >openmodule.ini
sed "s|^token_uri = .*|token_label = nosuch|" "$QMCSP_CONF" >nolabel.ini
sed "s|^master_key_label = .*|master_key_label = absent|" "$QMCSP_CONF" >nokey.ini
cp "$QMCSP_CONF" writable.ini
chmod 600 nomodule.ini openmodule.ini nolabel.ini nokey.ini
chmod 666 writable.ini
# name | INI | PIN file | exit | the line holds this | and this
while IFS='|' read -r name ini pin code text also; do
  expect "diagnosis: $name" "$code" "$text" \
    env QMCSP_CONF="$work/$ini" ORMVALE_PIN_FILE="$work/$pin" "$ORMVALE" seal --in sixteen.txt
  [ -z "$also" ] || check "diagnosis: $name: the line names $also" grep -qF -- "$also" err
done <<ROWS
malformed INI|bad.ini|user.pin|3|configuration: the device configuration is unusable: $work/bad.ini: line 3: unknown key 'slot' in [pkcs11]
INI others may write|writable.ini|user.pin|3|configuration: the device configuration is not trusted: $work/writable.ini: mode 0666
missing module|nomodule.ini|user.pin|4|device: the device session did not open (C_InitDevice status 1): the PKCS#11 module that $work/nomodule.ini names was not loaded: |$work/none.so
module others may write|openmodule.ini|user.pin|4|the PKCS#11 module that $work/openmodule.ini names was not loaded: |$work/open-module.so: mode 0666
wrong token label|nolabel.ini|user.pin|4|device: the device session did not open (C_InitDevice status 1): the token that $work/nolabel.ini names was not found: no token labelled 'nosuch'
wrong PIN|${QMCSP_CONF#"$work/"}|wrong.pin|4|device: the device session did not open (C_InitDevice status 1): the token refused the PIN in ORMVALE_PIN_FILE (CKR_PIN_INCORRECT)
missing master key|nokey.ini|user.pin|4|device: the device session did not open (C_InitDevice status 1): the token holds no usable master key: no secret key labelled 'absent' on the token (master_key_label in $work/nokey.ini)
ROWS

# strace, where it runs (ptrace may be denied in a container), injects the
# faults and signals below at chosen system calls.
if command -v strace >/dev/null 2>&1 && strace -f -o /dev/null true 2>/dev/null; then
  have_strace=true
  # LeakSanitizer (in a sanitizer build) cannot run in a traced process.
  traced() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace "$@"; }
else
  have_strace=false
  echo "skip - strace is missing or cannot trace here: no injected faults or signals"
fi

if $have_strace; then
  # A token that is unreadable at the first look and fine at the next:
  # busy for a moment, which the stand-in's own retries ride out.
  token_object=$(find "$work/device" -name token.object | head -n 1)
  expect "a token busy for a moment is waited out" 0 "" \
    traced -f -o /dev/null -P "$token_object" -e trace=openat -e inject=openat:error=EACCES:when=1 \
    "$ORMVALE" seal --in sixteen.txt --out busy.env --force
  # Unreadable on every look: SoftHSM2 then shows no such token, and the
  # token the INI names by serial was there once.
  expect "diagnosis: a token that stays unreadable" 4 \
    "the token that $QMCSP_CONF names was not found: no token matches token_uri" \
    traced -f -o /dev/null -P "$token_object" -e trace=openat -e inject=openat:error=EACCES \
    "$ORMVALE" seal --in sixteen.txt
  check "and the line says to check the device" grep -qF "; if it was there before, run 'qmcsp-admin status'" err
fi

# --- interrupted and killed commands ---------------------------------------------------
# What a command leaves when it is stopped while it writes its output: the
# target whole (the old file or the new one) or absent, and nothing beside
# it.  strace stops it at a system call: SIGKILL on entry (the call is not
# made), another signal on return (the call is made).
if $have_strace; then
  mkdir traces
  # only_target DIR: DIR holds nothing but (at most) its file "out".
  only_target() { [ -z "$(ls -A "$1" | grep -vx out)" ]; }
  recover_to=("$ORMVALE" recover --recipient-key r.p8.pem --session-key sk.r.spki.pem --wrapped-key wk.r.spki.pem --out)
  open_to=("$ORMVALE" open --in max.env --out)
  links=link,linkat
  renames=rename,renameat,renameat2
  # command | the calls | signal, at the first call or at each | target
  # before (none or old) | exit | target after.  A second signal stops the
  # tool at once, and the handler removes the temporary name it finds.
  while IFS='|' read -r cmd calls sig when before code after; do
    case=$cmd.${calls%%,*}.$sig.$when.$before
    inject="$calls:signal=$sig"
    [ "$when" = first ] && inject+=":when=1"
    dir=$work/killed.$case
    mkdir "$dir"
    force=()
    if [ "$before" = old ]; then
      printf 'old' >"$dir/out"
      force=(--force)
    fi
    new=original.der
    run=("${recover_to[@]}")
    if [ "$cmd" = open ]; then
      new=max.bin
      run=("${open_to[@]}")
    fi
    traced -f -o "traces/$case" -e trace="$calls" -e inject="$inject" \
      "${run[@]}" "$dir/out" "${force[@]}" >/dev/null 2>"traces/$case.err"
    rc=$?
    check "$case: exit $code" test "$rc" -eq "$code"
    check "$case: nothing beside the target" only_target "$dir"
    case $after in
      none) check "$case: no target" test ! -e "$dir/out" ;;
      old) check "$case: the old target whole" test "$(cat "$dir/out")" = old ;;
      new) check "$case: the new target whole" cmp "$dir/out" "$new" ;;
    esac
    [ "$code" -ge 129 ] && [ "$code" -ne 137 ] &&
      check "$case: one line says why" grep -qx "ormvale $cmd: interrupted: stopped by $sig.*" "traces/$case.err"
  done <<ROWS
recover|fsync|SIGKILL|first|none|137|none
recover|$links|SIGKILL|first|none|137|none
recover|fsync|SIGKILL|first|old|137|old
recover|$links|SIGKILL|first|old|137|old
recover|fsync|SIGTERM|first|none|143|none
recover|fsync|SIGINT|first|old|130|old
recover|$renames|SIGTERM|first|old|143|new
recover|$links|SIGTERM|each|old|143|old
open|fsync|SIGKILL|first|none|137|none
open|$links|SIGKILL|first|none|137|none
open|fsync|SIGKILL|first|old|137|old
open|fsync|SIGHUP|first|none|129|none
open|$links|SIGTERM|first|old|143|new
open|$links|SIGINT|each|old|130|old
ROWS

  # A signal that comes during a device call waits for the call to end:
  # the tool then closes the session and exits with 128 + the signal (it
  # is not killed by it), and leaves no output.  strace sends it inside
  # C_InitDevice: when the stand-in opens its INI, or when SoftHSM2
  # truncates its token file to rewrite it at the login (a kill there
  # would leave the token empty).
  while IFS='|' read -r cmd sig code file call; do
    case=$cmd.in-device-call.$sig
    if [ -z "$file" ]; then
      echo "skip - $case: the device has no such file"
      continue
    fi
    dir=$work/$case
    mkdir "$dir"
    case $cmd in
      genkey) args=(genkey --public "$dir/pub" --envelope "$dir/out") ;;
      recover) args=(recover --recipient-key r.p8.pem --session-key sk.r.spki.pem --wrapped-key wk.r.spki.pem
        --out "$dir/out") ;;
      open) args=(open --in max.env --out "$dir/out") ;;
      seal) args=(seal --in sixteen.txt --out "$dir/out") ;;
    esac
    traced -f -o "traces/$case" -P "$file" -e trace="$call" -e inject="$call:signal=$sig" \
      "$ORMVALE" "${args[@]}" >/dev/null 2>"traces/$case.err"
    rc=$?
    check "$case: exit $code" test "$rc" -eq "$code"
    check "$case: the signal was handled, not fatal" grep -q "+++ exited with $code +++" "traces/$case"
    check "$case: one line says why" \
      grep -qx "ormvale $cmd: interrupted: stopped by $sig once the device call in progress had finished" \
      "traces/$case.err"
    check "$case: nothing written" test -z "$(ls -A "$dir")"
  done <<ROWS
open|SIGTERM|143|$QMCSP_CONF|openat
recover|SIGINT|130|$QMCSP_CONF|openat
genkey|SIGHUP|129|$QMCSP_CONF|openat
seal|SIGTERM|143|$token_object|ftruncate
ROWS
  expect "the device works after the interrupted commands" 0 "" "$ORMVALE" open --in max.env --out after.bin
  check "and opens the envelope sealed before" cmp after.bin max.bin
fi

# --- demo ---------------------------------------------------------------------------
mkdir demo-tmp
expect "demo" 0 "" env -u ORMVALE_PIN_FILE -u QMCSP_CONF -u SOFTHSM2_CONF TMPDIR="$work/demo-tmp" \
  "$ORMVALE" demo --recipient-bits 1024
check "demo passed" grep -q '^demo: passed' out
check "demo shows all seven steps" test "$(grep -c '^\[[1-7]/7\]' out)" -eq 7
check "demo left nothing behind" test -z "$(ls -A demo-tmp)"

# --- no secret in any output ---------------------------------------------------------
check "the PIN appears in no output" sh -c "! grep -qF '$PIN' all-output"

echo "cli e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
