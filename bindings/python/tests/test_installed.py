# SPDX-License-Identifier: Apache-2.0
"""Run against an installation, the tests must import it, not a source
tree: ORMVALE_TEST_INSTALLED=1 for one under sys.prefix (a wheel in a
virtual environment, a Debian package), or the folder it is in."""

from __future__ import annotations

import os
import pathlib
import sys

import pytest

import ormvale


@pytest.mark.skipif(not os.environ.get("ORMVALE_TEST_INSTALLED"), reason="not testing an installation")
def test_imported_from_the_installation() -> None:
    setting = os.environ["ORMVALE_TEST_INSTALLED"]
    folder = pathlib.Path(sys.prefix if setting == "1" else setting).resolve()
    package = pathlib.Path(ormvale.__file__).resolve().parent
    assert package.is_relative_to(folder), package
    # The type hints ship with it.
    assert (package / "py.typed").is_file()
