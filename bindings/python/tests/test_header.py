# SPDX-License-Identifier: Apache-2.0
"""The package's sizes, statuses and version are the header's."""

from __future__ import annotations

import os
import pathlib
import re

import pytest

import ormvale

SOURCE_HEADER = pathlib.Path(__file__).resolve().parents[3] / "include" / "ormvale.h"


def header_numbers() -> dict[str, int | str]:
    """Every ORMVALE_* macro of ormvale.h with a number or a string as
    its value, the ORMVALE_ prefix taken off."""
    path = os.environ.get("ORMVALE_TEST_HEADER") or (str(SOURCE_HEADER) if SOURCE_HEADER.is_file() else None)
    if path is None:
        pytest.skip("no ormvale.h: set ORMVALE_TEST_HEADER")
    macros: dict[str, int | str] = {}
    for name, value in re.findall(r"^#define ORMVALE_(\w+)\s+(\d+|\"[^\"]*\")", pathlib.Path(path).read_text(), re.M):
        macros[name] = value.strip('"') if value.startswith('"') else int(value)
    return macros


def test_every_named_size_and_status_is_mirrored() -> None:
    macros = header_numbers()
    # The header has the sizes and statuses, and nothing of them is left
    # out here: a size added to the header fails this until it is added.
    assert {"PUBLIC_DER_LEN", "ENVELOPE_MAX", "RECOVER_ERR_CIPHERTEXT"} <= macros.keys()
    for name, value in macros.items():
        assert getattr(ormvale, name, None) == value, f"ORMVALE_{name} is {value!r} in the header"


def test_version_is_the_headers() -> None:
    assert ormvale.__version__ == header_numbers()["VERSION_STRING"]
    assert ormvale.SONAME == f"libormvale.so.{header_numbers()['VERSION_MAJOR']}"


def test_package_metadata_version() -> None:
    # The version that pip sees: pyproject.toml's in the sources, the
    # installed metadata elsewhere.
    from importlib import metadata

    pyproject = pathlib.Path(__file__).resolve().parents[1] / "pyproject.toml"
    if pyproject.is_file():
        declared = re.search(r'^version = "([^"]+)"', pyproject.read_text(), re.M).group(1)
    else:
        declared = metadata.version("ormvale")
    assert declared == ormvale.__version__
