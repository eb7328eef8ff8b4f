# SPDX-License-Identifier: Apache-2.0
"""RSA key pairs managed with a cryptographic device: the Python binding of
libormvale.so.1, through ctypes.

    import ormvale

    with ormvale.Device() as device:
        public_der, envelope = device.generate_key_pair()
        session_key, wrapped_key = device.transfer(recipient_public_der, envelope)
        private_der = device.recover(recipient_private_der, session_key, wrapped_key)
        sealed = device.seal(b"the database password")
        assert device.open(sealed) == b"the database password"

The library reads its settings from the environment when the session
opens: ORMVALE_PIN_FILE (and, for the device library stand-in, QMCSP_CONF
and SOFTHSM2_CONF).  Keys are PKCS#1 DER: RSAPublicKey and RSAPrivateKey.

Every output buffer is sized here from the sizes that ormvale.h names
(the constants below), and an input that the library could never take
(longer than its limit) is refused before the library is called, with
InputError.
"""

from __future__ import annotations

import ctypes
import os
import threading
from types import TracebackType
from typing import Final, TypeAlias

from . import _library

__all__ = [
    "Device",
    "Error",
    "InputError",
    "RecoverError",
    "SONAME",
    "VERSION",
    "VERSION_STRING",
    "PUBLIC_DER_LEN",
    "KEY_ENVELOPE_MAX",
    "WRAPPED_SESSION_KEY_MAX",
    "WRAPPED_PRIVATE_KEY_MAX",
    "PLAINTEXT_MAX",
    "ENVELOPE_MAX",
    "RECIPIENT_KEY_DER_MAX",
    "ENVELOPE_BLOCK_LEN",
    "RECOVER_OK",
    "RECOVER_ERR_KEY",
    "RECOVER_ERR_SESSION_KEY",
    "RECOVER_ERR_CIPHERTEXT",
]

# ---- The sizes and statuses of ormvale.h (ORMVALE_*) ------------------
# tests/test_header.py holds them to the header.

VERSION_MAJOR: Final = 1
VERSION_MINOR: Final = 0
VERSION_PATCH: Final = 0
VERSION_STRING: Final = "1.0.0"
VERSION: Final = VERSION_STRING
__version__ = VERSION

PUBLIC_DER_LEN: Final = 140
KEY_ENVELOPE_MAX: Final = 624
WRAPPED_SESSION_KEY_MAX: Final = 256
WRAPPED_PRIVATE_KEY_MAX: Final = 4112
PLAINTEXT_MAX: Final = 4095
ENVELOPE_MAX: Final = 4096
# The longest recipient key DER that transfer and recover take (elements
# after the ones the library reads are ignored, so a key may be longer
# than its numbers alone).
RECIPIENT_KEY_DER_MAX: Final = 16384

RECOVER_OK: Final = 0
RECOVER_ERR_KEY: Final = 1
RECOVER_ERR_SESSION_KEY: Final = 2
RECOVER_ERR_CIPHERTEXT: Final = 3

# Envelopes and wrapped keys are whole blocks of this many bytes.
ENVELOPE_BLOCK_LEN: Final = 16
# C_GenKeyPair generates keys of this size only.
MODULUS_BITS: Final = 1024

SONAME: Final = _library.SONAME

# What the functions take: bytes, or any object that exposes its bytes
# (bytearray, memoryview).
Bytes: TypeAlias = bytes | bytearray | memoryview


class Error(Exception):
    """A call that failed: the library's status, or a refused input.

    function names the C function (None when the library was not called)
    and status is what it returned (None likewise).
    """

    def __init__(self, message: str, function: str | None = None, status: int | None = None) -> None:
        super().__init__(message)
        self.function = function
        self.status = status


class InputError(Error, ValueError):
    """An input the library could never take, refused before any call."""


class RecoverError(Error):
    """C_GetPriKey failed; stage tells which stage (ORMVALE_RECOVER_*):

    1  the recipient's private key did not decode (or no working memory);
    2  the session key was not recovered from its block;
    3  the private key was not deciphered.

    Stages 2 and 3 tell a well-formed session-key block from a bad one: a
    service must not report them apart to whoever supplied the inputs.
    """

    def __init__(self, stage: int) -> None:
        super().__init__(f"C_GetPriKey failed at stage {stage}: {_RECOVER_STAGES.get(stage, 'unknown status')}",
                         "C_GetPriKey", stage)
        self.stage = stage


_RECOVER_STAGES = {
    RECOVER_ERR_KEY: "the recipient's private key did not decode",
    RECOVER_ERR_SESSION_KEY: "the session key was not recovered from its block",
    RECOVER_ERR_CIPHERTEXT: "the private key was not deciphered",
}

# One device session per process (the library keeps one handle): at most
# one Device is open at a time.
_session_lock = threading.Lock()
_session_owner: Device | None = None


def _as_bytes(name: str, value: Bytes) -> bytes:
    if isinstance(value, bytes):
        return value
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    raise TypeError(f"{name} must be bytes, bytearray or memoryview, not {type(value).__name__}")


def _bounded(name: str, value: Bytes, limit: int) -> bytes:
    data = _as_bytes(name, value)
    if len(data) > limit:
        raise InputError(f"{name} is {len(data)} bytes, over the library's limit of {limit}")
    return data


def _envelope(name: str, value: Bytes, limit: int) -> bytes:
    """An envelope-shaped input: whole blocks, 1 to limit bytes."""
    data = _bounded(name, value, limit)
    if len(data) == 0 or len(data) % ENVELOPE_BLOCK_LEN != 0:
        raise InputError(f"{name} is {len(data)} bytes, not a whole number of {ENVELOPE_BLOCK_LEN}-byte blocks")
    return data


def _wipe(buffer: ctypes.Array[ctypes.c_uint8]) -> None:
    ctypes.memset(buffer, 0, ctypes.sizeof(buffer))


class Device:
    """A device session: C_InitDevice on entering the with block,
    C_EndDevice on leaving it.

    library names the file to load (default: $ORMVALE_LIBRARY, else
    libormvale.so.1).  The library has one device session per process, so
    one Device at a time may be open; its methods may be called from any
    thread (the library serialises the calls).
    """

    def __init__(self, library: str | os.PathLike[str] | None = None) -> None:
        name = _library.library_path(library)
        try:
            self._lib = _library.load(name)
        except OSError as e:
            raise Error(f"cannot load {name}: {e} (hosts load {SONAME}, from the runtime package)") from e
        self._open = False

    # ---- session ------------------------------------------------------

    def __enter__(self) -> Device:
        global _session_owner
        with _session_lock:
            if _session_owner is not None:
                raise Error("a device session is already open in this process")
            status = self._lib.C_InitDevice()
            if status != 0:
                raise Error(
                    f"C_InitDevice returned {status}: no device session "
                    "(check ORMVALE_PIN_FILE and the device configuration, QMCSP_CONF)",
                    "C_InitDevice", status)
            _session_owner = self
            self._open = True
        return self

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: TracebackType | None) -> None:
        global _session_owner
        with _session_lock:
            if not self._open:
                return
            self._open = False
            _session_owner = None
            status = self._lib.C_EndDevice()
        # A failure inside the block is the one to report.
        if status != 0 and exc_type is None:
            raise Error(f"C_EndDevice returned {status}: the session did not close", "C_EndDevice", status)

    def _require_session(self) -> None:
        if not self._open:
            raise Error("no device session: use the Device in a with block")

    def _check(self, function: str, status: int) -> None:
        if status != 0:
            raise Error(f"{function} returned {status}", function, status)

    # ---- key pairs ----------------------------------------------------

    def generate_key_pair(self) -> tuple[bytes, bytes]:
        """A 1024-bit key pair (exponent 65537) generated on the device:
        (public key as PKCS#1 RSAPublicKey DER, master-key envelope of the
        private key)."""
        self._require_session()
        public_der = (ctypes.c_uint8 * PUBLIC_DER_LEN)()
        envelope = (ctypes.c_uint8 * KEY_ENVELOPE_MAX)()
        public_len = ctypes.c_uint32(0)
        envelope_len = ctypes.c_uint32(0)
        status = self._lib.C_GenKeyPair(0, 0, MODULUS_BITS, public_der, ctypes.byref(public_len), envelope,
                                        ctypes.byref(envelope_len))
        self._check("C_GenKeyPair", status)
        return bytes(public_der[:public_len.value]), bytes(envelope[:envelope_len.value])

    def transfer(self, recipient_public_der: Bytes, envelope: Bytes) -> tuple[bytes, bytes]:
        """Re-wraps the private key inside envelope for the recipient
        (PKCS#1 RSAPublicKey DER, up to 2048 bits): (session key enciphered
        with the recipient's key, private key enciphered under it)."""
        recipient = _bounded("recipient_public_der", recipient_public_der, RECIPIENT_KEY_DER_MAX)
        sealed = _envelope("envelope", envelope, ENVELOPE_MAX)
        self._require_session()
        session_key = (ctypes.c_uint8 * WRAPPED_SESSION_KEY_MAX)()
        wrapped_key = (ctypes.c_uint8 * WRAPPED_PRIVATE_KEY_MAX)()
        session_key_len = ctypes.c_uint32(0)
        wrapped_key_len = ctypes.c_uint32(0)
        status = self._lib.C_Ormvale(0, recipient, len(recipient), sealed, len(sealed), session_key,
                                     ctypes.byref(session_key_len), wrapped_key, ctypes.byref(wrapped_key_len))
        self._check("C_Ormvale", status)
        return bytes(session_key[:session_key_len.value]), bytes(wrapped_key[:wrapped_key_len.value])

    def recover(self, recipient_private_der: Bytes, wrapped_session_key: Bytes, wrapped_private_key: Bytes) -> bytes:
        """The recipient's side of transfer: the private key DER, recovered
        with the recipient's PKCS#1 RSAPrivateKey DER.  Raises RecoverError
        with the stage that failed."""
        recipient = _bounded("recipient_private_der", recipient_private_der, RECIPIENT_KEY_DER_MAX)
        session_key = _bounded("wrapped_session_key", wrapped_session_key, WRAPPED_SESSION_KEY_MAX)
        wrapped_key = _bounded("wrapped_private_key", wrapped_private_key, WRAPPED_PRIVATE_KEY_MAX)
        self._require_session()
        # The library writes the whole deciphered text, padding included:
        # as many bytes as the wrapped key has, at most this many.
        private_der = (ctypes.c_uint8 * WRAPPED_PRIVATE_KEY_MAX)()
        private_len = ctypes.c_uint32(0)
        try:
            status = self._lib.C_GetPriKey(0, recipient, len(recipient), session_key, len(session_key), wrapped_key,
                                           len(wrapped_key), private_der, ctypes.byref(private_len))
            if status != RECOVER_OK:
                raise RecoverError(status)
            return bytes(private_der[:private_len.value])
        finally:
            _wipe(private_der)

    # ---- message envelopes --------------------------------------------

    def seal(self, data: Bytes) -> bytes:
        """Seals 0 to PLAINTEXT_MAX bytes in an envelope under the device's
        master key."""
        plaintext = _bounded("data", data, PLAINTEXT_MAX)
        self._require_session()
        envelope = (ctypes.c_uint8 * ENVELOPE_MAX)()
        envelope_len = ctypes.c_uint32(0)
        status = self._lib.C_EncMsgAppMasterKeyCur(envelope, ctypes.byref(envelope_len), plaintext, len(plaintext))
        self._check("C_EncMsgAppMasterKeyCur", status)
        return bytes(envelope[:envelope_len.value])

    def open(self, envelope: Bytes) -> bytes:
        """Opens an envelope made by seal."""
        sealed = _envelope("envelope", envelope, ENVELOPE_MAX)
        self._require_session()
        plaintext = (ctypes.c_uint8 * ENVELOPE_MAX)()
        plaintext_len = ctypes.c_uint32(0)
        try:
            status = self._lib.C_DecMsgAppMasterKeyCur(plaintext, ctypes.byref(plaintext_len), sealed, len(sealed))
            self._check("C_DecMsgAppMasterKeyCur", status)
            return bytes(plaintext[:plaintext_len.value])
        finally:
            _wipe(plaintext)
