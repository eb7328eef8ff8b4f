// SPDX-License-Identifier: Apache-2.0

// Command ormvale-go-host is a small Go host of libormvale, through cgo and
// pkg-config.  It runs the whole road once:
//
//  1. C_InitDevice             open the device session
//  2. C_GenKeyPair             a 1024-bit key pair, the private key inside
//     a master-key envelope
//  3. C_Ormvale                re-wrap that private key for a recipient
//  4. C_GetPriKey              recover it with the recipient's private key
//  5. C_DecMsgAppMasterKeyCur  open the envelope and compare
//  6. C_EncMsgAppMasterKeyCur  seal a message, and open it again
//  7. C_EndDevice              close the session
//
// and checks the results with Go's own crypto: the recovered key is the
// private half of the generated public key, and the session key block is
// a PKCS#1 v1.5 block of 16 bytes under the recipient's key.
//
// Usage: ormvale-go-host RECIPIENT_PUBLIC.der RECIPIENT_PRIVATE.der
// (PKCS#1 DER, as the C example host takes them).  Build it against an
// installed Ormvale:
//
//	PKG_CONFIG_PATH=PREFIX/lib/pkgconfig go build -o ormvale-go-host .
//
// Exit status: 0 the road ran and every check held; 1 a call or a check
// failed; 2 bad command line or unreadable key file.
package main

/*
#cgo pkg-config: ormvale
#include <ormvale.h>
*/
import "C"

import (
	"bytes"
	"crypto/rsa"
	"crypto/x509"
	"fmt"
	"os"
	"unsafe"
)

// ptr hands a Go byte slice to C: its first byte, or NULL when empty (the
// library takes a null input of length 0 as the empty input).  The
// slices hold no Go pointers, so cgo lets C read and write them for the
// duration of the call.
func ptr(b []byte) *C.uint8_t {
	if len(b) == 0 {
		return nil
	}
	return (*C.uint8_t)(unsafe.Pointer(&b[0]))
}

func length(b []byte) C.uint32_t { return C.uint32_t(len(b)) }

func wipe(b []byte) {
	for i := range b {
		b[i] = 0
	}
}

type callError struct {
	function string
	status   C.int32_t
}

func (e callError) Error() string { return fmt.Sprintf("%s returned %d", e.function, int(e.status)) }

func check(function string, status C.int32_t) error {
	if status != 0 {
		return callError{function, status}
	}
	return nil
}

// Each wrapper sizes its output buffers from the header's named sizes.

func genKeyPair() (publicDER, envelope []byte, err error) {
	publicDER = make([]byte, C.ORMVALE_PUBLIC_DER_LEN)
	envelope = make([]byte, C.ORMVALE_KEY_ENVELOPE_MAX)
	var publicLen, envelopeLen C.uint32_t
	status := C.C_GenKeyPair(0, 0, 1024, ptr(publicDER), &publicLen, ptr(envelope), &envelopeLen)
	if err = check("C_GenKeyPair", status); err != nil {
		return nil, nil, err
	}
	return publicDER[:publicLen], envelope[:envelopeLen], nil
}

func transfer(recipientPublic, envelope []byte) (sessionKey, wrappedKey []byte, err error) {
	if len(envelope) > C.ORMVALE_ENVELOPE_MAX {
		return nil, nil, fmt.Errorf("envelope of %d bytes: over ORMVALE_ENVELOPE_MAX", len(envelope))
	}
	sessionKey = make([]byte, C.ORMVALE_WRAPPED_SESSION_KEY_MAX)
	wrappedKey = make([]byte, C.ORMVALE_WRAPPED_PRIVATE_KEY_MAX)
	var sessionKeyLen, wrappedKeyLen C.uint32_t
	status := C.C_Ormvale(0, ptr(recipientPublic), length(recipientPublic), ptr(envelope), length(envelope),
		ptr(sessionKey), &sessionKeyLen, ptr(wrappedKey), &wrappedKeyLen)
	if err = check("C_Ormvale", status); err != nil {
		return nil, nil, err
	}
	return sessionKey[:sessionKeyLen], wrappedKey[:wrappedKeyLen], nil
}

func recoverKey(recipientPrivate, sessionKey, wrappedKey []byte) ([]byte, error) {
	if len(sessionKey) > C.ORMVALE_WRAPPED_SESSION_KEY_MAX || len(wrappedKey) > C.ORMVALE_WRAPPED_PRIVATE_KEY_MAX {
		return nil, fmt.Errorf("session key block or wrapped key over the header's sizes")
	}
	// The whole deciphered text is written, padding included.
	out := make([]byte, C.ORMVALE_WRAPPED_PRIVATE_KEY_MAX)
	var outLen C.uint32_t
	status := C.C_GetPriKey(0, ptr(recipientPrivate), length(recipientPrivate), ptr(sessionKey), length(sessionKey),
		ptr(wrappedKey), length(wrappedKey), ptr(out), &outLen)
	if status != C.ORMVALE_RECOVER_OK {
		// Stages 1 to 3 (ORMVALE_RECOVER_ERR_*); a service answers
		// them alike to whoever supplied the inputs.
		wipe(out)
		return nil, callError{"C_GetPriKey", status}
	}
	key := append([]byte(nil), out[:outLen]...)
	wipe(out)
	return key, nil
}

func seal(plaintext []byte) ([]byte, error) {
	if len(plaintext) > C.ORMVALE_PLAINTEXT_MAX {
		return nil, fmt.Errorf("plaintext of %d bytes: over ORMVALE_PLAINTEXT_MAX", len(plaintext))
	}
	envelope := make([]byte, C.ORMVALE_ENVELOPE_MAX)
	var envelopeLen C.uint32_t
	status := C.C_EncMsgAppMasterKeyCur(ptr(envelope), &envelopeLen, ptr(plaintext), length(plaintext))
	if err := check("C_EncMsgAppMasterKeyCur", status); err != nil {
		return nil, err
	}
	return envelope[:envelopeLen], nil
}

func open(envelope []byte) ([]byte, error) {
	if len(envelope) > C.ORMVALE_ENVELOPE_MAX {
		return nil, fmt.Errorf("envelope of %d bytes: over ORMVALE_ENVELOPE_MAX", len(envelope))
	}
	out := make([]byte, C.ORMVALE_ENVELOPE_MAX)
	var outLen C.uint32_t
	status := C.C_DecMsgAppMasterKeyCur(ptr(out), &outLen, ptr(envelope), length(envelope))
	if err := check("C_DecMsgAppMasterKeyCur", status); err != nil {
		return nil, err
	}
	plaintext := append([]byte(nil), out[:outLen]...)
	wipe(out)
	return plaintext, nil
}

// road runs steps 2 to 6 in an open session.
func road(recipientPublic, recipientPrivate []byte) error {
	recipient, err := x509.ParsePKCS1PrivateKey(recipientPrivate)
	if err != nil {
		return fmt.Errorf("recipient private key: %v", err)
	}

	publicDER, envelope, err := genKeyPair()
	if err != nil {
		return err
	}
	generated, err := x509.ParsePKCS1PublicKey(publicDER)
	if err != nil {
		return fmt.Errorf("the generated public key does not parse: %v", err)
	}
	fmt.Printf("[2/7] C_GenKeyPair: a %d-bit key pair; public key %d bytes, envelope %d bytes\n",
		generated.N.BitLen(), len(publicDER), len(envelope))

	sessionKey, wrappedKey, err := transfer(recipientPublic, envelope)
	if err != nil {
		return err
	}
	fmt.Printf("[3/7] C_Ormvale: session key block %d bytes, wrapped key %d bytes\n", len(sessionKey), len(wrappedKey))

	recovered, err := recoverKey(recipientPrivate, sessionKey, wrappedKey)
	if err != nil {
		return err
	}
	defer wipe(recovered)
	key, err := rsa.DecryptPKCS1v15(nil, recipient, sessionKey)
	if err != nil || len(key) != 16 {
		return fmt.Errorf("the session key block is no PKCS#1 v1.5 block of 16 bytes under the recipient's key")
	}
	wipe(key)
	private, err := x509.ParsePKCS1PrivateKey(recovered)
	if err != nil {
		return fmt.Errorf("the recovered key does not parse: %v", err)
	}
	if !private.PublicKey.Equal(generated) {
		return fmt.Errorf("the recovered key is not the private half of the generated public key")
	}
	fmt.Printf("[4/7] C_GetPriKey: %d bytes of DER, the private half of the generated key "+
		"(and Go deciphers the session key block: 16 bytes)\n", len(recovered))

	opened, err := open(envelope)
	if err != nil {
		return err
	}
	defer wipe(opened)
	if !bytes.Equal(opened, recovered) {
		return fmt.Errorf("the recovered key (%d bytes) differs from the envelope's (%d bytes)", len(recovered), len(opened))
	}
	fmt.Printf("[5/7] C_DecMsgAppMasterKeyCur: the envelope holds the same %d bytes: keys match\n", len(opened))

	message := []byte("the database password")
	sealed, err := seal(message)
	if err != nil {
		return err
	}
	back, err := open(sealed)
	if err != nil {
		return err
	}
	if !bytes.Equal(back, message) {
		return fmt.Errorf("the sealed message opened to other bytes")
	}
	fmt.Printf("[6/7] C_EncMsgAppMasterKeyCur: %d bytes sealed in %d, opened again\n", len(message), len(sealed))
	return nil
}

func readKey(path string) ([]byte, bool) {
	b, err := os.ReadFile(path)
	if err != nil || len(b) == 0 {
		fmt.Fprintf(os.Stderr, "ormvale-go-host: %s is unreadable or empty\n", path)
		return nil, false
	}
	return b, true
}

func run() int {
	if len(os.Args) != 3 {
		fmt.Fprintf(os.Stderr, "usage: %s RECIPIENT_PUBLIC.der RECIPIENT_PRIVATE.der\n", os.Args[0])
		return 2
	}
	recipientPublic, ok1 := readKey(os.Args[1])
	recipientPrivate, ok2 := readKey(os.Args[2])
	defer wipe(recipientPrivate)
	if !ok1 || !ok2 {
		return 2
	}
	fmt.Printf("ormvale-go-host: built against ormvale.h %s\n", C.ORMVALE_VERSION_STRING)

	if status := C.C_InitDevice(); status != 0 {
		fmt.Printf("FAILED: C_InitDevice returned %d: no device session (check ORMVALE_PIN_FILE, QMCSP_CONF)\n", int(status))
		return 1
	}
	fmt.Println("[1/7] C_InitDevice: device session open")
	result := 0
	if err := road(recipientPublic, recipientPrivate); err != nil {
		fmt.Printf("FAILED: %v\n", err)
		result = 1
	}
	if status := C.C_EndDevice(); status != 0 {
		fmt.Printf("FAILED: C_EndDevice returned %d\n", int(status))
		result = 1
	} else {
		fmt.Println("[7/7] C_EndDevice: device session closed")
	}
	if result == 0 {
		fmt.Println("whole road: ok")
	} else {
		fmt.Println("whole road: FAILED")
	}
	return result
}

func main() { os.Exit(run()) }
