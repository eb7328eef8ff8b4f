# SPDX-License-Identifier: Apache-2.0
"""Run against an installed wheel (ORMVALE_TEST_INSTALLED=1), the tests
must import that installation, not a source tree."""

from __future__ import annotations

import os
import pathlib
import sys

import pytest

import ormvale


@pytest.mark.skipif(not os.environ.get("ORMVALE_TEST_INSTALLED"), reason="not testing an installation")
def test_imported_from_the_installation() -> None:
    package = pathlib.Path(ormvale.__file__).resolve().parent
    assert package.is_relative_to(pathlib.Path(sys.prefix).resolve()), package
    # The type hints ship with it.
    assert (package / "py.typed").is_file()
