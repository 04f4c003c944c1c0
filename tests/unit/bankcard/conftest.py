import ctypes
import os

import pytest

from pcsc_wait import FIRST_READER, card_in_first_reader

READER = FIRST_READER
EMPTY_READER = "Virtual PCD 00 01"


def load_library():
    path = os.environ.get("SOLVANE_LIBRARY", "")
    if not os.path.exists(path):
        raise RuntimeError("SOLVANE_LIBRARY does not name the built SolvaneCARDJNI.so: %r" % path)
    lib = ctypes.CDLL(path)
    for name in ("GetReaderList", "GetSN", "GetRand"):
        getattr(lib, name).restype = ctypes.c_char_p
        getattr(lib, name).argtypes = []
    for name in ("OpenCard", "VerifyANPin", "ResetANPin"):
        getattr(lib, name).argtypes = [ctypes.c_char_p]
    for name in ("ChangeANPin", "TermAuth"):
        getattr(lib, name).argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    return lib


class Library:
    """SolvaneCARDJNI with text arguments as Python strings (None passes a null pointer)."""

    def __init__(self, lib):
        self._lib = lib

    def __getattr__(self, name):
        fn = getattr(self._lib, name)

        def call(*args):
            out = fn(*[a.encode() if isinstance(a, str) else a for a in args])
            return out.decode() if isinstance(out, bytes) else out
        return call


@pytest.fixture(scope="session")
def lib():
    return Library(load_library())


@pytest.fixture
def card():
    """A fresh card (PIN 1234) in the first virtual reader, seen by pcscd."""
    with card_in_first_reader() as c:
        yield c


@pytest.fixture
def opened(lib, card):
    assert lib.OpenCard(READER) == 0
    yield card
    lib.CloseCard()
