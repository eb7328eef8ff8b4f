# SPDX-License-Identifier: Apache-2.0
"""Device failures and crafted envelopes, on the programmable fake."""

from __future__ import annotations

import ctypes

import pytest

import ormvale

from conftest import (FAKE_DEC_MASTER, FAKE_END, FAKE_ENC_MASTER, FAKE_GENERATE, FAKE_INIT, FAKE_SSF33_DECRYPT,
                      FAKE_SSF33_ENCRYPT, Fake, Recipient, size_checked)


def master_envelope(fake: Fake, plaintext: bytes) -> bytes:
    """What the fake's master key deciphers to plaintext (whole blocks)."""
    out = (ctypes.c_uint8 * len(plaintext))()
    fake.lib.fake_master_encipher(out, plaintext, len(plaintext))
    return bytes(out)


# The device call that fails, and the operation and C function that
# report it.
DEVICE_FAILURES = [
    (FAKE_GENERATE, "generate_key_pair", "C_GenKeyPair"),
    (FAKE_ENC_MASTER, "generate_key_pair", "C_GenKeyPair"),
    (FAKE_ENC_MASTER, "seal", "C_EncMsgAppMasterKeyCur"),
    (FAKE_DEC_MASTER, "open", "C_DecMsgAppMasterKeyCur"),
    (FAKE_DEC_MASTER, "transfer", "C_Ormvale"),
    (FAKE_SSF33_ENCRYPT, "transfer", "C_Ormvale"),
]


@pytest.mark.parametrize("function, operation, c_function", DEVICE_FAILURES)
def test_device_failure_raises(fake: Fake, recipients: dict[int, Recipient], function: int, operation: str,
                               c_function: str) -> None:
    with ormvale.Device() as device:
        _, envelope = device.generate_key_pair()
        args = {
            "generate_key_pair": (),
            "seal": (b"data",),
            "open": (envelope,),
            "transfer": (recipients[1024].public_der, envelope),
        }[operation]
        fake.fail_every_call(function)
        with pytest.raises(ormvale.Error) as caught:
            getattr(device, operation)(*args)
        fake.fail_every_call(function, False)
    assert (caught.value.function, caught.value.status) == (c_function, 1)


def test_wrapped_key_device_failure_is_stage_3(fake: Fake, recipients: dict[int, Recipient]) -> None:
    with ormvale.Device() as device:
        _, envelope = device.generate_key_pair()
        session_key, wrapped_key = device.transfer(recipients[1024].public_der, envelope)
        fake.fail_every_call(FAKE_SSF33_DECRYPT)
        with pytest.raises(ormvale.RecoverError) as caught:
            device.recover(recipients[1024].private_der, session_key, wrapped_key)
    assert caught.value.stage == ormvale.RECOVER_ERR_CIPHERTEXT


def test_init_and_end_failures(fake: Fake) -> None:
    fake.fail_every_call(FAKE_INIT)
    with pytest.raises(ormvale.Error) as caught:
        with ormvale.Device():
            pass
    assert (caught.value.function, caught.value.status) == ("C_InitDevice", 1)
    fake.fail_every_call(FAKE_INIT, False)

    fake.fail_every_call(FAKE_END)
    with pytest.raises(ormvale.Error) as caught:
        with ormvale.Device():
            pass
    assert caught.value.function == "C_EndDevice"
    # The host's own exception wins over a failing close.
    with pytest.raises(KeyError):
        with ormvale.Device():
            raise KeyError("host's own error")


def test_misreported_envelope_length(fake: Fake) -> None:
    fake.misreport_length(FAKE_ENC_MASTER, 16)
    with ormvale.Device() as device, pytest.raises(ormvale.Error):
        device.seal(b"sixteen bytes...")


@pytest.mark.parametrize("last, opens_to", [
    (16, 0),        # a whole block of padding: the empty plaintext
    (1, 15),
    (0, 16),        # not checked beyond the last byte: nothing is padding
    (17, None),     # refused
    (255, None),
])
def test_open_by_last_padding_byte(fake: Fake, last: int, opens_to: int | None) -> None:
    envelope = master_envelope(fake, bytes(15) + bytes([last]))
    with ormvale.Device() as device:
        if opens_to is None:
            with pytest.raises(ormvale.Error):
                device.open(envelope)
        else:
            assert len(device.open(envelope)) == opens_to


def test_largest_wrapped_key(fake: Fake, recipients: dict[int, Recipient]) -> None:
    # An envelope whose last byte is 0 opens to all its 4096 bytes, which
    # the transfer pads to the largest wrapped key, 4112 bytes; recover
    # needs a buffer of that size.
    content = bytes((i * 5) % 251 + 1 for i in range(ormvale.ENVELOPE_MAX - 1)) + b"\x00"
    envelope = master_envelope(fake, content)
    with size_checked(ormvale.Device()) as device:
        session_key, wrapped_key = device.transfer(recipients[2048].public_der, envelope)
        assert len(wrapped_key) == ormvale.WRAPPED_PRIVATE_KEY_MAX
        assert device.recover(recipients[2048].private_der, session_key, wrapped_key) == content
