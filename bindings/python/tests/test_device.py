# SPDX-License-Identifier: Apache-2.0
"""The binding on a device: the fake or a throwaway SoftHSM2 token (see
conftest.py).  OpenSSL is the oracle for the keys and the session key
block."""

from __future__ import annotations

import pathlib
from typing import Callable, Iterator

import pytest

import ormvale

from conftest import Fake, Recipient, padded_length, size_checked


def der_length(n: int) -> bytes:
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der(tag: int, content: bytes) -> bytes:
    return bytes([tag]) + der_length(len(content)) + content


def rsa_public_key(modulus: bytes, exponent: bytes = b"\x01\x00\x01") -> bytes:
    """An RSAPublicKey DER with the INTEGERs' content octets as given."""
    return der(0x30, der(0x02, modulus) + der(0x02, exponent))


def with_element(key_der: bytes, element: bytes) -> bytes:
    """The SEQUENCE key_der with one more element after its last."""
    assert key_der[0] == 0x30
    header = 2 + (key_der[1] - 0x80 if key_der[1] & 0x80 else 0)
    return der(0x30, key_der[header:] + element)


@pytest.fixture
def device() -> Iterator[ormvale.Device]:
    with size_checked(ormvale.Device()) as d:
        yield d


# ---- message envelopes ------------------------------------------------


@pytest.mark.parametrize("length", [0, 1, 15, 16, 17, 1000, ormvale.PLAINTEXT_MAX])
def test_seal_open_round_trip(device: ormvale.Device, length: int) -> None:
    data = bytes((i * 7 + 3) % 256 for i in range(length))
    envelope = device.seal(data)
    assert len(envelope) == padded_length(length)
    assert device.open(envelope) == data


@pytest.mark.parametrize("convert", [bytearray, memoryview])
def test_bytes_like_inputs(device: ormvale.Device, convert: Callable[[bytes], object]) -> None:
    envelope = device.seal(convert(b"any buffer"))
    assert device.open(convert(envelope)) == b"any buffer"


# ---- key pairs --------------------------------------------------------


def public_of_private(openssl: Callable[..., bytes], tmp_path: pathlib.Path, private_der: bytes) -> bytes:
    path = tmp_path / "private.der"
    path.write_bytes(private_der)
    return openssl("rsa", "-inform", "DER", "-in", str(path), "-RSAPublicKey_out", "-outform", "DER")


def test_generate_key_pair(device: ormvale.Device, openssl: Callable[..., bytes], tmp_path: pathlib.Path) -> None:
    public_der, envelope = device.generate_key_pair()
    assert len(public_der) == ormvale.PUBLIC_DER_LEN
    assert len(envelope) % 16 == 0 and len(envelope) <= ormvale.KEY_ENVELOPE_MAX
    (tmp_path / "public.der").write_bytes(public_der)
    text = openssl("rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", str(tmp_path / "public.der"), "-noout",
                   "-text").decode()
    assert "Public-Key: (1024 bit)" in text and "Exponent: 65537" in text
    # The envelope holds the private key of that public key.
    assert public_of_private(openssl, tmp_path, device.open(envelope)) == public_der


@pytest.mark.parametrize("bits", [512, 768, 1024, 2048])
def test_whole_road(device: ormvale.Device, recipients: dict[int, Recipient], bits: int,
                    openssl: Callable[..., bytes], tmp_path: pathlib.Path) -> None:
    recipient = recipients[bits]
    public_der, envelope = device.generate_key_pair()
    session_key, wrapped_key = device.transfer(recipient.public_der, envelope)
    assert len(session_key) == bits // 8
    assert len(wrapped_key) % 16 == 0 and len(wrapped_key) <= len(envelope) + 16
    # OpenSSL reads the block as PKCS#1 v1.5 under the recipient's key.
    (tmp_path / "sk").write_bytes(session_key)
    assert len(openssl("pkeyutl", "-decrypt", "-inkey", str(recipient.pem), "-in", str(tmp_path / "sk"))) == 16

    private_der = device.recover(recipient.private_der, session_key, wrapped_key)
    assert private_der == device.open(envelope)
    assert public_of_private(openssl, tmp_path, private_der) == public_der


def test_keys_with_elements_after_the_numbers(device: ormvale.Device, recipients: dict[int, Recipient]) -> None:
    # A third element of an RSAPublicKey and otherPrimeInfos (one
    # OtherPrimeInfo of three 128-byte INTEGERs) after an RSAPrivateKey's
    # coefficient: both are read for their first elements only.
    recipient = recipients[2048]
    public_der = with_element(recipient.public_der, der(0x02, b"\x01" * 300))
    info = der(0x02, b"\x7f" * 128)
    private_der = with_element(recipient.private_der, der(0x30, der(0x30, info * 3)))
    assert len(public_der) > 532 and len(private_der) > 1477
    envelope = device.seal(b"the database password")
    session_key, wrapped_key = device.transfer(public_der, envelope)
    assert device.recover(private_der, session_key, wrapped_key) == b"the database password"


def test_largest_buffers(device: ormvale.Device, recipients: dict[int, Recipient]) -> None:
    # A full envelope, re-wrapped to the largest recipient.  (An envelope
    # that opens to 4096 bytes, for the largest wrapped key, is made on the
    # fake: tests/test_fake.py.)
    data = bytes(range(256)) * 15 + bytes(255)
    envelope = device.seal(data)
    assert len(envelope) == ormvale.ENVELOPE_MAX
    session_key, wrapped_key = device.transfer(recipients[2048].public_der, envelope)
    assert (len(session_key), len(wrapped_key)) == (ormvale.WRAPPED_SESSION_KEY_MAX, ormvale.ENVELOPE_MAX)
    assert device.recover(recipients[2048].private_der, session_key, wrapped_key) == data


# ---- failures ---------------------------------------------------------


@pytest.mark.parametrize("name, recipient", [
    ("not DER", b"not a key"),
    ("a 256-bit modulus", rsa_public_key(b"\x00\xc5" + bytes(range(1, 32)))),
    ("a negative modulus", rsa_public_key(b"\x80" + bytes(range(1, 128)))),
    ("empty", b""),
])
def test_transfer_refuses_recipient(device: ormvale.Device, name: str, recipient: bytes) -> None:
    _, envelope = device.generate_key_pair()
    with pytest.raises(ormvale.Error) as caught:
        device.transfer(recipient, envelope)
    assert (caught.value.function, caught.value.status) == ("C_Ormvale", 1)
    assert not isinstance(caught.value, ormvale.InputError)


# How each input of a transfer to the 2048-bit recipient is spoilt, and
# the stage that C_GetPriKey reports.
RECOVER_FAULTS = [
    ("recipient key not DER", lambda r, sk, wk: (b"\x30\x00", sk, wk), ormvale.RECOVER_ERR_KEY),
    ("public key as private key", lambda r, sk, wk: (r[2048].public_der, sk, wk), ormvale.RECOVER_ERR_KEY),
    # RSA of zero is zero: no PKCS#1 v1.5 block.
    ("session key block all zero", lambda r, sk, wk: (r[2048].private_der, bytes(256), wk),
     ormvale.RECOVER_ERR_SESSION_KEY),
    ("session key block empty", lambda r, sk, wk: (r[2048].private_der, b"", wk), ormvale.RECOVER_ERR_SESSION_KEY),
    ("wrapped key not whole blocks", lambda r, sk, wk: (r[2048].private_der, sk, wk[:-1]),
     ormvale.RECOVER_ERR_CIPHERTEXT),
    ("wrapped key empty", lambda r, sk, wk: (r[2048].private_der, sk, b""), ormvale.RECOVER_ERR_CIPHERTEXT),
]


@pytest.mark.parametrize("name, spoil, stage", RECOVER_FAULTS, ids=[f[0] for f in RECOVER_FAULTS])
def test_recover_stage(device: ormvale.Device, recipients: dict[int, Recipient], name: str,
                       spoil: Callable[..., tuple[bytes, bytes, bytes]], stage: int) -> None:
    _, envelope = device.generate_key_pair()
    session_key, wrapped_key = device.transfer(recipients[2048].public_der, envelope)
    with pytest.raises(ormvale.RecoverError) as caught:
        device.recover(*spoil(recipients, session_key, wrapped_key))
    assert caught.value.stage == stage
    assert (caught.value.function, caught.value.status) == ("C_GetPriKey", stage)
    assert isinstance(caught.value, ormvale.Error)


# Inputs that no call could take: refused before the library is called.
KEY = b"\x30\x03\x02\x01\x00"
TOO_LONG = [
    ("seal over PLAINTEXT_MAX", "seal", (bytes(ormvale.PLAINTEXT_MAX + 1),)),
    ("open empty", "open", (b"",)),
    ("open not whole blocks", "open", (bytes(31),)),
    ("open over ENVELOPE_MAX", "open", (bytes(ormvale.ENVELOPE_MAX + 16),)),
    ("transfer envelope over ENVELOPE_MAX", "transfer", (KEY, bytes(ormvale.ENVELOPE_MAX + 16))),
    ("transfer envelope not whole blocks", "transfer", (KEY, bytes(17))),
    ("transfer envelope empty", "transfer", (KEY, b"")),
    ("recover session key over its max", "recover", (KEY, bytes(ormvale.WRAPPED_SESSION_KEY_MAX + 1), bytes(16))),
    ("recover wrapped key over its max", "recover", (KEY, bytes(256), bytes(ormvale.WRAPPED_PRIVATE_KEY_MAX + 16))),
    ("transfer recipient key over its max", "transfer", (bytes(ormvale.RECIPIENT_KEY_DER_MAX + 1), bytes(16))),
    ("recover recipient key over its max", "recover", (bytes(ormvale.RECIPIENT_KEY_DER_MAX + 1), bytes(256), bytes(16))),
]


@pytest.mark.parametrize("name, method, args", TOO_LONG, ids=[t[0] for t in TOO_LONG])
def test_refused_before_the_call(device: ormvale.Device, fake_or_none: Fake | None, name: str, method: str,
                                 args: tuple[bytes, ...]) -> None:
    calls_before = None if fake_or_none is None else fake_or_none.lib.fake_call_count()
    with pytest.raises(ormvale.InputError) as caught:
        getattr(device, method)(*args)
    assert caught.value.function is None and isinstance(caught.value, ValueError)
    if fake_or_none is not None:
        assert fake_or_none.lib.fake_call_count() == calls_before


@pytest.mark.parametrize("method, args", [
    ("seal", ("text",)),
    ("open", (None,)),
    ("transfer", (KEY, 16)),
    ("recover", (KEY, b"", [0] * 16)),
])
def test_wrong_types(device: ormvale.Device, method: str, args: tuple[object, ...]) -> None:
    with pytest.raises(TypeError):
        getattr(device, method)(*args)


# ---- the session ------------------------------------------------------


def test_calls_need_an_open_session() -> None:
    device = ormvale.Device()
    for call in (device.generate_key_pair, lambda: device.seal(b"x"), lambda: device.open(bytes(16))):
        with pytest.raises(ormvale.Error, match="no device session"):
            call()
    with device:
        device.seal(b"x")
    with pytest.raises(ormvale.Error, match="no device session"):
        device.seal(b"x")


def test_one_session_at_a_time(fake_or_none: Fake | None) -> None:
    with ormvale.Device() as outer:
        with pytest.raises(ormvale.Error, match="already open"):
            with ormvale.Device():
                pass
        assert outer.open(outer.seal(b"still open")) == b"still open"
        if fake_or_none is not None:
            assert fake_or_none.open_sessions() == 1
    if fake_or_none is not None:
        assert fake_or_none.open_sessions() == 0
    # Closed: another may open.
    with ormvale.Device() as again:
        again.seal(b"")


def test_session_closes_when_the_block_raises(fake_or_none: Fake | None) -> None:
    with pytest.raises(KeyError):
        with ormvale.Device():
            raise KeyError("host's own error")
    if fake_or_none is not None:
        assert fake_or_none.open_sessions() == 0
    with ormvale.Device() as again:
        again.seal(b"")


def test_no_pin_setting(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("ORMVALE_PIN_FILE")
    with pytest.raises(ormvale.Error) as caught:
        with ormvale.Device():
            pass
    assert (caught.value.function, caught.value.status) == ("C_InitDevice", 1)


# ---- loading ----------------------------------------------------------


def test_library_argument(tmp_path: pathlib.Path) -> None:
    with pytest.raises(ormvale.Error, match=r"libormvale\.so\.1") as caught:
        ormvale.Device(library=tmp_path / "missing.so.1")
    assert isinstance(caught.value.__cause__, OSError)


def test_library_variable(monkeypatch: pytest.MonkeyPatch, tmp_path: pathlib.Path) -> None:
    monkeypatch.setenv("ORMVALE_LIBRARY", str(tmp_path / "elsewhere.so.1"))
    with pytest.raises(ormvale.Error, match="elsewhere"):
        ormvale.Device()
