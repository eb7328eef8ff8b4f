# SPDX-License-Identifier: Apache-2.0
"""Loading libormvale.so.1 and declaring its seven functions for ctypes.

A host loads the library by its versioned name, libormvale.so.1 (its
SONAME): the unversioned libormvale.so is only the link-time name, shipped
with the development files, and is absent where only the runtime library
is installed.  The ORMVALE_LIBRARY environment variable, or the library
argument of Device, names another file (a build tree, a prefix of one's
own).
"""

from __future__ import annotations

import ctypes
import os
import threading

SONAME = "libormvale.so.1"
LIBRARY_VARIABLE = "ORMVALE_LIBRARY"

_u8p = ctypes.POINTER(ctypes.c_uint8)
_u32p = ctypes.POINTER(ctypes.c_uint32)
# Inputs are passed as bytes objects, which ctypes hands over by the
# address of their contents, without a copy.
_in = ctypes.c_char_p
_u32 = ctypes.c_uint32

# name: argument types; every function returns an int32_t status.
_PROTOTYPES: dict[str, list[type]] = {
    "C_InitDevice": [],
    "C_EndDevice": [],
    "C_GenKeyPair": [_u32, _u32, ctypes.c_int32, _u8p, _u32p, _u8p, _u32p],
    "C_Ormvale": [_u32, _in, _u32, _in, _u32, _u8p, _u32p, _u8p, _u32p],
    "C_GetPriKey": [_u32, _in, _u32, _in, _u32, _in, _u32, _u8p, _u32p],
    "C_EncMsgAppMasterKeyCur": [_u8p, _u32p, _in, _u32],
    "C_DecMsgAppMasterKeyCur": [_u8p, _u32p, _in, _u32],
}

_loaded: dict[str, ctypes.CDLL] = {}
_lock = threading.Lock()


def library_path(path: str | os.PathLike[str] | None = None) -> str:
    """The file to load: path, else $ORMVALE_LIBRARY, else the SONAME."""
    if path is not None:
        return os.fspath(path)
    return os.environ.get(LIBRARY_VARIABLE) or SONAME


def load(path: str | os.PathLike[str] | None = None) -> ctypes.CDLL:
    """Loads the library once per file name, with its prototypes set."""
    name = library_path(path)
    with _lock:
        lib = _loaded.get(name)
        if lib is None:
            lib = ctypes.CDLL(name)
            for function, argtypes in _PROTOTYPES.items():
                f = getattr(lib, function)
                f.argtypes = argtypes
                f.restype = ctypes.c_int32
            _loaded[name] = lib
        return lib
