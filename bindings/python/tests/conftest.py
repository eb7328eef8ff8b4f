# SPDX-License-Identifier: Apache-2.0
"""The device the tests run on, and recipient keys made by OpenSSL.

ORMVALE_TEST_DEVICE chooses the device:
  fake     the programmable fake libqmcsp.so of the build tree
           (ORMVALE_TEST_FAKE_QMCSP names it), loaded ahead of
           libormvale.so.1 so that the library's QMCSP_* calls reach it;
  softhsm  a throwaway SoftHSM2 token made with qmcsp-admin init
           (ORMVALE_TEST_QMCSP_ADMIN, else qmcsp-admin on the PATH).
The library is $ORMVALE_LIBRARY, else libormvale.so.1 through the loader.
Run from the source tree with a release build (build/test-release), each
setting defaults to that build, the device to the fake.
"""

from __future__ import annotations

import ctypes
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from typing import Any, Callable, Iterator

import pytest

import ormvale

SOURCE_ROOT = pathlib.Path(__file__).resolve().parents[3]
IN_TREE = (SOURCE_ROOT / "include" / "ormvale.h").is_file()
BUILD = SOURCE_ROOT / "build" / "test-release"

# The PIN the fake expects (FAKE_DEFAULT_PIN in tests/fake/qmcsp_fake.h).
FAKE_PIN = "QmPin#42"
TOKEN_PIN = "Ab3-efgh"

# qmcsp_fake.h's fake_function.
FAKE_INIT, FAKE_END, FAKE_GENERATE, FAKE_ENC_MASTER, FAKE_DEC_MASTER, FAKE_SSF33_ENCRYPT, FAKE_SSF33_DECRYPT = range(7)


def _setting(name: str, in_tree_default: pathlib.Path | None) -> str | None:
    value = os.environ.get(name)
    if value:
        return value
    if IN_TREE and in_tree_default is not None and in_tree_default.exists():
        return str(in_tree_default)
    return None


def _device_kind() -> str:
    kind = os.environ.get("ORMVALE_TEST_DEVICE")
    if kind:
        return kind
    return "fake" if _setting("ORMVALE_TEST_FAKE_QMCSP", BUILD / "tests/fake/libqmcsp.so") else "softhsm"


DEVICE_KIND = _device_kind()


class Fake:
    """The fake's control API (qmcsp_fake.h)."""

    def __init__(self, lib: ctypes.CDLL) -> None:
        self.lib = lib
        lib.fake_calls_of.restype = ctypes.c_uint32
        lib.fake_open_sessions.restype = ctypes.c_uint32

    def reset(self) -> None:
        self.lib.fake_reset()

    def fail_every_call(self, function: int, on: bool = True) -> None:
        self.lib.fake_fail_every_call(function, int(on))

    def misreport_length(self, function: int, delta: int) -> None:
        self.lib.fake_misreport_length(function, 0, delta)

    def calls_of(self, function: int) -> int:
        return int(self.lib.fake_calls_of(function))

    def open_sessions(self) -> int:
        return int(self.lib.fake_open_sessions())


_fake: Fake | None = None


def pytest_configure(config: pytest.Config) -> None:
    global _fake
    library = _setting("ORMVALE_LIBRARY", BUILD / "api" / "libormvale.so.1")
    if library:
        os.environ["ORMVALE_LIBRARY"] = library
    if DEVICE_KIND == "fake":
        path = _setting("ORMVALE_TEST_FAKE_QMCSP", BUILD / "tests/fake/libqmcsp.so")
        if not path:
            raise pytest.UsageError("ORMVALE_TEST_DEVICE=fake needs ORMVALE_TEST_FAKE_QMCSP (the fake libqmcsp.so)")
        # Loaded first and globally: the loader then takes it for
        # libormvale.so.1's NEEDED libqmcsp.so (same SONAME).
        _fake = Fake(ctypes.CDLL(path, mode=os.RTLD_GLOBAL))
    elif DEVICE_KIND != "softhsm":
        raise pytest.UsageError(f"ORMVALE_TEST_DEVICE is {DEVICE_KIND!r}: fake or softhsm")


def _pin_file(folder: pathlib.Path, pin: str) -> pathlib.Path:
    path = folder / "user.pin"
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(pin + "\n")
    return path


@pytest.fixture(scope="session", autouse=True)
def device_settings() -> Iterator[None]:
    """ORMVALE_PIN_FILE (and the token's settings) for the whole run."""
    with tempfile.TemporaryDirectory(prefix="ormvale-py-") as tmp:
        folder = pathlib.Path(tmp)
        if DEVICE_KIND == "fake":
            os.environ["ORMVALE_PIN_FILE"] = str(_pin_file(folder, FAKE_PIN))
        else:
            admin = _setting("ORMVALE_TEST_QMCSP_ADMIN", BUILD / "qmcsp/admin/qmcsp-admin") or shutil.which("qmcsp-admin")
            if not admin:
                pytest.skip("no device: neither the fake (ORMVALE_TEST_FAKE_QMCSP) nor qmcsp-admin is at hand")
            pin = _pin_file(folder, TOKEN_PIN)
            so_pin = folder / "so.pin"
            so_pin.write_text("py-so-pin\n")
            so_pin.chmod(0o600)
            made = subprocess.run([admin, "init", str(folder / "device"), "--so-pin-file", str(so_pin),
                                   "--pin-file", str(pin)], capture_output=True, text=True, check=True)
            for name, value in re.findall(r"^export (\w+)='([^']*)'$", made.stdout, re.M):
                os.environ[name] = value
            os.environ["ORMVALE_PIN_FILE"] = str(pin)
        yield


@pytest.fixture(autouse=True)
def fresh_fake() -> Iterator[None]:
    """Each test starts on a fake with no script, session or log."""
    if _fake is not None:
        _fake.reset()
    yield
    if _fake is not None:
        _fake.reset()


@pytest.fixture
def fake() -> Fake:
    if _fake is None:
        pytest.skip("needs the fake device (ORMVALE_TEST_DEVICE=fake)")
    return _fake


def padded_length(n: int) -> int:
    """The length of an envelope of n bytes: n padded to whole blocks,
    with at least one byte of padding."""
    return (n // 16 + 1) * 16


# The least size of each output buffer, as ormvale.h asks the caller for
# it: the function, the output's argument index, and that size from the
# call's arguments.
HEADER_SIZES: dict[str, list[tuple[int, Callable[[tuple[Any, ...]], int]]]] = {
    "C_GenKeyPair": [(3, lambda a: ormvale.PUBLIC_DER_LEN), (5, lambda a: ormvale.KEY_ENVELOPE_MAX)],
    "C_Ormvale": [(5, lambda a: ormvale.WRAPPED_SESSION_KEY_MAX), (7, lambda a: a[4] + 16)],
    "C_GetPriKey": [(7, lambda a: a[6])],
    "C_EncMsgAppMasterKeyCur": [(0, lambda a: padded_length(a[3]))],
    "C_DecMsgAppMasterKeyCur": [(0, lambda a: a[3])],
}


class SizeChecks:
    """Stands between a Device and the library: every call must hand over
    output buffers of at least the header's sizes."""

    def __init__(self, lib: ctypes.CDLL) -> None:
        self._lib = lib

    def __getattr__(self, name: str) -> Any:
        function = getattr(self._lib, name)
        rules = HEADER_SIZES.get(name, [])

        def call(*args: Any) -> Any:
            for index, least in rules:
                assert ctypes.sizeof(args[index]) >= least(args), \
                    f"{name}: output {index} of {ctypes.sizeof(args[index])} bytes, the header asks for {least(args)}"
            return function(*args)

        return call


def size_checked(device: ormvale.Device) -> ormvale.Device:
    device._lib = SizeChecks(device._lib)  # type: ignore[assignment]
    return device


@pytest.fixture
def fake_or_none() -> Fake | None:
    """The fake when the tests run on it, else None."""
    return _fake


@dataclass(frozen=True)
class Recipient:
    bits: int
    pem: pathlib.Path
    public_der: bytes
    private_der: bytes


def _openssl(*args: str) -> bytes:
    return subprocess.run(["openssl", *args], capture_output=True, check=True).stdout


@pytest.fixture(scope="session")
def recipients(tmp_path_factory: pytest.TempPathFactory) -> dict[int, Recipient]:
    """A recipient key pair of every size C_GetPriKey takes, by OpenSSL,
    in PKCS#1 DER."""
    if shutil.which("openssl") is None:
        pytest.skip("needs the openssl command")
    folder = tmp_path_factory.mktemp("recipients")
    keys = {}
    for bits in (512, 768, 1024, 2048):
        pem = folder / f"r{bits}.pem"
        _openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}", "-out", str(pem))
        keys[bits] = Recipient(bits, pem,
                               _openssl("rsa", "-in", str(pem), "-RSAPublicKey_out", "-outform", "DER"),
                               _openssl("rsa", "-in", str(pem), "-traditional", "-outform", "DER"))
    return keys


@pytest.fixture
def openssl() -> object:
    return _openssl
