#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The conventions the ormvale tool shares with the usual command-line key
# tools, end to end on a throwaway device: --quiet and --json for every
# command, and qmcsp-admin status --json.
#
# Besides: encrypted recipient keys with --passin, X.509 certificates as
# recipients, and --token.
#
# usage: cli_conventions_e2e.sh ORMVALE QMCSP_ADMIN
set -uo pipefail

ORMVALE=$(realpath "$1")
ADMIN=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/ormvale-cli-conv.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
umask 022

source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

make_device "cli conventions" --backend softhsm2

# The recipients: a 1024-bit key for transfer and recover, a 2048-bit one
# for export and import.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out r1024.pem 2>/dev/null
openssl pkey -in r1024.pem -pubout -out r1024.pub.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out r2048.pem 2>/dev/null
openssl pkey -in r2048.pem -pubout -out r2048.pub.pem
printf 'a message for the master key' >msg.txt

# json_field FILE PYTHON-EXPRESSION: the JSON object in FILE (nothing else)
# makes the expression, over `j`, true.  An independent parser: Python's.
json_holds() {
  python3 -c 'import json,os,sys; j=json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' "$1" "$2"
}

# --- --json: one object on standard output, its fields checked ---------------
# NAME | the command's words (after ormvale) | what the object holds.
# Each later row uses the files an earlier one wrote.
while IFS='|' read -r name words fields; do
  name=${name%% *}
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  expect "--json $name" 0 "" "$ORMVALE" $words --json
  cp out "$name.json"
  check "--json $name: standard error is empty" test ! -s err
  if json_holds "$name.json" "$fields"; then pass "--json $name: the fields"; else
    flunk "--json $name: the fields ($fields): $(head -c 400 "$name.json")"
  fi
done <<'TABLE'
genkey   |genkey --public pub.pem --envelope key.env --form pem|j["command"]=="genkey" and j["bits"]==1024 and [o["option"] for o in j["outputs"]]==["public","envelope"] and j["outputs"][0]["form"]=="PEM" and j["outputs"][0]["bytes"]==os.path.getsize("pub.pem") and j["outputs"][1]["mode"]=="0600" and j["outputs"][1]["bytes"]==os.path.getsize("key.env")
transfer |transfer --envelope key.env --recipient r1024.pub.pem --session-key sk.bin --wrapped-key wk.bin|j["command"]=="transfer" and j["recipient_bits"]==1024 and j["outputs"][0]=={"option":"session-key","path":"sk.bin","bytes":128} and j["outputs"][1]["bytes"]==os.path.getsize("wk.bin")
recover  |recover --recipient-key r1024.pem --session-key sk.bin --wrapped-key wk.bin --out rec.der|j["command"]=="recover" and j["bits"]==1024 and j["outputs"][0]["mode"]=="0600" and j["outputs"][0]["form"]=="DER" and j["outputs"][0]["bytes"]==os.path.getsize("rec.der")
seal     |seal --in msg.txt --out msg.env|j["command"]=="seal" and j["input_bytes"]==28 and j["outputs"][0]["path"]=="msg.env" and j["outputs"][0]["bytes"]==os.path.getsize("msg.env")
open     |open --in msg.env --out msg.back|j["command"]=="open" and j["outputs"][0]["bytes"]==28
export   |export --recipient r2048.pub.pem --envelope key.env --out wrapped.bin --oaep-hash sha1 --aes-bits 128|j["command"]=="export" and j["bits"]==1024 and j["recipient_bits"]==2048 and j["oaep_hash"]=="SHA-1" and j["aes_bits"]==128 and j["outputs"][0]["bytes"]==os.path.getsize("wrapped.bin")
import   |import --recipient-key r2048.pem --in wrapped.bin --envelope-out imported.env --oaep-hash sha1|j["command"]=="import" and j["bits"]==1024 and j["outputs"][0]["option"]=="envelope-out" and j["outputs"][0]["mode"]=="0600"
TABLE
check "the opened message is the sealed one" cmp msg.txt msg.back

# A path with the characters JSON escapes comes back as it was.
odd=$'odd "name"\\\t.env'
expect "--json seal to an odd name" 0 "" "$ORMVALE" seal --in msg.txt --out "$odd" --json
if python3 -c 'import json,sys; sys.exit(0 if json.load(sys.stdin)["outputs"][0]["path"]==sys.argv[1] else 1)' "$odd" <out
then pass "--json: the odd path is escaped"; else flunk "--json: the odd path is escaped: $(cat out)"; fi

# Standard output holds the summary, so no output may go there.
expect "--json with data on standard output" 2 "--json prints its summary on standard output: give --out FILE" \
  "$ORMVALE" seal --in msg.txt --json
expect "--json with recover --out -" 2 "give --out FILE" \
  "$ORMVALE" recover --recipient-key r1024.pem --session-key sk.bin --wrapped-key wk.bin --out - --json
expect "--json and --quiet" 2 "--quiet and --json exclude each other" \
  "$ORMVALE" seal --in msg.txt --out m2.env --json -q
# A failure is still the one line on standard error, and nothing on standard output.
expect "--json on a failure" 5 "recipient key" \
  "$ORMVALE" transfer --envelope key.env --recipient msg.txt --session-key s2 --wrapped-key w2 --json
check "--json on a failure: standard output is empty" test ! -s out

# --- --quiet / -q: nothing on success, the error line on failure -------------
for q in --quiet -q; do
  while IFS='|' read -r name words; do
    name=${name%% *}
    [ -z "$name" ] && continue
    # shellcheck disable=SC2086
    expect "$q $name" 0 "" "$ORMVALE" $words "$q"
    check "$q $name prints nothing" test ! -s out -a ! -s err
  done <<TABLE
genkey   |genkey --public pub$q.der --envelope key$q.env
transfer |transfer --envelope key.env --recipient r1024.pub.pem --session-key sk$q --wrapped-key wk$q
recover  |recover --recipient-key r1024.pem --session-key sk.bin --wrapped-key wk.bin --out rec$q.der
seal     |seal --in msg.txt --out msg$q.env
export   |export --recipient r2048.pub.pem --envelope key.env --out wrapped$q.bin
TABLE
  expect "$q on a failure" 6 "'msg.env' exists (use --force to replace it)" "$ORMVALE" seal --in msg.txt --out msg.env "$q"
done
expect "--quiet open to standard output" 0 "" "$ORMVALE" open --in msg.env --quiet
check "--quiet keeps the data on standard output" cmp out msg.txt
expect "-q is a flag: no -qq" 2 "unexpected argument '-qq'" "$ORMVALE" seal --in msg.txt --out x -qq
check "-q in the help" sh -c "'$ORMVALE' seal --help | grep -q -- '-q, --quiet'"

expect "--json demo" 0 "" "$ORMVALE" demo --recipient-bits 512 --json
if json_holds out 'j["command"]=="demo" and j["recipient_bits"]==512 and j["result"]=="passed"'
then pass "--json demo: the fields"; else flunk "--json demo: the fields: $(head -c 400 out)"; fi
expect "-q demo" 0 "" "$ORMVALE" demo -q
check "-q demo prints nothing" test ! -s out -a ! -s err

# --- encrypted recipient keys, --passin ------------------------------------------
# OpenSSL encrypts the recipient key in each way it writes; each file,
# with each passphrase source, recovers the key the clear file recovers.
pw='correct horse battery'
openssl pkey -in r1024.pem -aes256 -passout "pass:$pw" -out enc.pkey.pem
openssl pkcs8 -topk8 -v2 aes-256-cbc -in r1024.pem -passout "pass:$pw" -out enc.v2.pem
openssl pkcs8 -topk8 -v2 aes-256-cbc -in r1024.pem -passout "pass:$pw" -outform DER -out enc.v2.der
openssl rsa -in r1024.pem -aes256 -traditional -passout "pass:$pw" -out enc.trad.pem 2>/dev/null
check "the traditional file is what its name says" grep -q '^Proc-Type: 4,ENCRYPTED' enc.trad.pem
printf '%s\n' "$pw" >pw.txt
printf '%s\r\n' "$pw" >pw.crlf
export ORMVALE_TEST_PW=$pw
for f in enc.pkey.pem enc.v2.pem enc.v2.der enc.trad.pem; do
  for src in env:ORMVALE_TEST_PW file:pw.txt file:pw.crlf fd:3; do
    rm -f rec.enc
    expect "recover with $f, --passin $src" 0 "" \
      setsid -w "$ORMVALE" recover --recipient-key "$f" --passin "$src" --session-key sk.bin --wrapped-key wk.bin \
      --out rec.enc 3<pw.txt
    check "recover with $f, --passin $src: the key of the clear file" cmp rec.enc rec.der
  done
  expect "recover with $f, a wrong passphrase" 5 \
    "'$f' holds an encrypted private key that does not decrypt with the passphrase given" \
    env ORMVALE_TEST_PW=wrong "$ORMVALE" recover --recipient-key "$f" --passin env:ORMVALE_TEST_PW \
    --session-key sk.bin --wrapped-key wk.bin --out rec.wrong
  check "a wrong passphrase writes nothing" test ! -e rec.wrong
done
expect "--json names the encrypted file" 0 "" "$ORMVALE" recover --recipient-key enc.v2.der \
  --passin env:ORMVALE_TEST_PW --session-key sk.bin --wrapped-key wk.bin --out rec.enc2 --json
if json_holds out 'j["recipient_form"]=="encrypted PKCS#8 DER, 1024 bits"'
then pass "--json: the encrypted recipient form"; else flunk "--json: the encrypted recipient form: $(cat out)"; fi
openssl pkcs8 -topk8 -v2 aes-256-cbc -in r2048.pem -passout "pass:$pw" -out enc2048.pem
expect "import with an encrypted wrapping key" 0 "" "$ORMVALE" import --recipient-key enc2048.pem \
  --passin file:pw.txt --in wrapped.bin --envelope-out imported2.env --oaep-hash sha1
expect "the passphrase on the command line" 2 "--passin pass: would show the passphrase to every user" \
  "$ORMVALE" recover --recipient-key enc.v2.pem --passin "pass:$pw" --session-key sk.bin --wrapped-key wk.bin \
  --out rec.x
check "the passphrase is not repeated" sh -c "! grep -qF '$pw' err"
expect "an unknown --passin source" 2 "--passin takes env:VAR, file:PATH or fd:N, not 'stdin'" \
  "$ORMVALE" import --recipient-key enc2048.pem --passin stdin --in wrapped.bin --envelope-out imported3.env
expect "--passin env: of an unset variable" 5 "the environment variable ORMVALE_NOT_SET (--passin env:ORMVALE_NOT_SET) is not set" \
  "$ORMVALE" recover --recipient-key enc.v2.pem --passin env:ORMVALE_NOT_SET --session-key sk.bin \
  --wrapped-key wk.bin --out rec.x
expect "--passin file: that is missing" 5 "cannot read the passphrase file 'nope.txt'" \
  "$ORMVALE" recover --recipient-key enc.v2.pem --passin file:nope.txt --session-key sk.bin \
  --wrapped-key wk.bin --out rec.x
expect "--passin fd: that is closed" 5 "cannot read file descriptor 7 (--passin fd:)" \
  "$ORMVALE" recover --recipient-key enc.v2.pem --passin fd:7 --session-key sk.bin --wrapped-key wk.bin --out rec.x
# The prompt: echo off on the terminal, the answer taken from it.
if command -v script >/dev/null 2>&1; then
  rm -f rec.tty
  printf '%s\n' "$pw" | script -qec "'$ORMVALE' recover --recipient-key enc.v2.pem --session-key sk.bin --wrapped-key wk.bin --out rec.tty" /dev/null >tty.out 2>&1
  check "the prompt asks on the terminal" grep -q "Passphrase for the recipient key 'enc.v2.pem': " tty.out
  check "the prompt's answer recovers the key" cmp rec.tty rec.der
fi

# --- certificates as recipients ------------------------------------------------
# Certificates that OpenSSL makes for the recipient keys: the key is the
# certificate's, and a doubtful certificate gives one warning line.
openssl req -x509 -key r1024.pem -subj /CN=recipient -days 30 -out c.good.pem 2>/dev/null
openssl x509 -in c.good.pem -outform DER -out c.good.der
openssl req -x509 -key r1024.pem -subj /CN=recipient -days 30 -addext keyUsage=keyEncipherment -out c.ke.pem 2>/dev/null
openssl req -x509 -key r1024.pem -subj /CN=recipient -days 30 -addext keyUsage=digitalSignature -out c.sig.pem 2>/dev/null
openssl req -x509 -key r2048.pem -subj /CN=peer -days 30 -out c2048.pem 2>/dev/null
# Dates in the past and in the future: openssl ca signs a request with them.
mkdir -p ca && : >ca/index.txt && echo 01 >ca/serial
cat >ca.cnf <<'CNF'
[ca]
default_ca = d
[d]
database = ca/index.txt
serial = ca/serial
new_certs_dir = ca
default_md = sha256
policy = p
email_in_dn = no
unique_subject = no
[p]
commonName = supplied
CNF
openssl req -new -key r1024.pem -subj /CN=recipient -out r.csr
openssl ca -batch -config ca.cnf -selfsign -keyfile r1024.pem -in r.csr -startdate 20200101000000Z \
  -enddate 20200201000000Z -out c.expired.pem 2>/dev/null
openssl ca -batch -config ca.cnf -selfsign -keyfile r1024.pem -in r.csr -startdate 20990101000000Z \
  -enddate 20990201000000Z -out c.future.pem 2>/dev/null
check "the expired certificate is expired" sh -c '! openssl x509 -in c.expired.pem -noout -checkend 0'
# FILE | the warning expected on standard error, or nothing.
while IFS='|' read -r cert warning; do
  cert=${cert%% *}
  rm -f sk.c wk.c rec.c
  expect "transfer to $cert" 0 "" "$ORMVALE" transfer --envelope key.env --recipient "$cert" --session-key sk.c \
    --wrapped-key wk.c --quiet
  if [ -z "$warning" ]; then
    check "transfer to $cert: no warning" test ! -s err
  else
    check "transfer to $cert: one warning line" sh -c "[ \$(wc -l <err) -eq 1 ] && grep -qF 'ormvale transfer: warning: the recipient'\''s certificate is used although $warning ('\''$cert'\'')' err"
  fi
  expect "recover what was sent to $cert" 0 "" "$ORMVALE" recover --recipient-key r1024.pem --session-key sk.c \
    --wrapped-key wk.c --out rec.c --quiet
  check "recover what was sent to $cert: the key" cmp rec.c rec.der
done <<'TABLE'
c.good.pem    |
c.good.der    |
c.ke.pem      |
c.sig.pem     |its key usage does not allow keyEncipherment
c.expired.pem |it has expired
c.future.pem  |it is not yet valid
TABLE
expect "--json names the certificate" 0 "" "$ORMVALE" transfer --envelope key.env --recipient c.good.der \
  --session-key sk.j --wrapped-key wk.j --json
if json_holds out 'j["recipient_form"]=="X.509 certificate DER, 1024 bits"'
then pass "--json: the certificate recipient form"; else flunk "--json: the certificate recipient form: $(cat out)"; fi
expect "export to a certificate" 0 "" "$ORMVALE" export --recipient c2048.pem --envelope key.env --out wrapped.c
expect "import what was exported to the certificate" 0 "" "$ORMVALE" import --recipient-key r2048.pem \
  --in wrapped.c --envelope-out imported.c
expect "a certificate is no private key" 5 "holds an RSA public key, not an RSA private key" \
  "$ORMVALE" recover --recipient-key c.good.pem --session-key sk.bin --wrapped-key wk.bin --out rec.x

# --- --token: the token by PKCS#11 URI, over the configuration's ----------------
label=$(sed -n 's/^token_uri = .*token=\([^;]*\).*/\1/p; s/^token_label = //p' "$QMCSP_CONF")
check "the device's token label is known" test -n "$label"
mkdir -p tok.tmp
cp "$QMCSP_CONF" conf.before
# A configuration that names no token there: only --token can make it work.
sed -e 's/^token_uri = .*/token_uri = pkcs11:token=no-such-token/' -e '/^token_label = /d' "$QMCSP_CONF" >wrong.ini
grep -q '^token_uri' wrong.ini || sed -i '/^\[pkcs11\]/a token_uri = pkcs11:token=no-such-token' wrong.ini
chmod 600 wrong.ini
expect "the configuration's token alone is not found" 4 "no-such-token" \
  env QMCSP_CONF="$work/wrong.ini" "$ORMVALE" seal --in msg.txt --out tok0.env
expect "--token that matches" 0 "" env QMCSP_CONF="$work/wrong.ini" TMPDIR="$work/tok.tmp" \
  "$ORMVALE" seal --in msg.txt --out tok.env --token "pkcs11:token=$label"
expect "--token=URI, the other spelling" 0 "" env QMCSP_CONF="$work/wrong.ini" TMPDIR="$work/tok.tmp" \
  "$ORMVALE" open --in tok.env --out tok.txt "--token=pkcs11:token=$label"
check "--token: the same device's master key" cmp tok.txt msg.txt
expect "--token that matches nothing" 4 "no token matches token_uri 'pkcs11:token=prod'" \
  env TMPDIR="$work/tok.tmp" "$ORMVALE" genkey --public tok.pub --envelope tok.key --token 'pkcs11:token=prod'
check "nothing written for the missing token" test ! -e tok.key
for bad in 'token=prod' 'pkcs11:token=%zz' 'pkcs11:token=a?pin-value=1' 'pkcs11:id=%01'; do
  expect "--token '$bad' is a usage error" 2 "ormvale seal: usage: --token '$bad': " \
    env TMPDIR="$work/tok.tmp" "$ORMVALE" seal --in msg.txt --out tok2.env --token "$bad"
done
check "--token leaves no configuration copy behind" sh -c '[ -z "$(ls -A tok.tmp)" ]'
check "--token leaves the configuration as it was" cmp conf.before "$QMCSP_CONF"

# --- qmcsp-admin status --json -------------------------------------------------
expect "status --json" 0 "" "$ADMIN" status --pin-file user.pin --json
check "status --json: standard error is empty" test ! -s err
if json_holds out 'j["ok"] is True and len(j["steps"])>0 and all(set(s)=={"name","ok","text"} and s["ok"] for s in j["steps"]) and "config" in [s["name"] for s in j["steps"]]'
then pass "status --json: the steps"; else flunk "status --json: the steps: $(head -c 600 out)"; fi
printf '%s\n' WrongPn1 >bad.pin
chmod 600 bad.pin
expect "status --json with a wrong PIN" 1 "" "$ADMIN" status --pin-file bad.pin --json
if json_holds out 'j["ok"] is False and not all(s["ok"] for s in j["steps"])'
then pass "status --json: the failed step"; else flunk "status --json: the failed step: $(head -c 600 out)"; fi
check "status --json with a wrong PIN: standard error is empty" test ! -s err

echo "cli conventions: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
