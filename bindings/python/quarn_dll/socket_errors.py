"""Windows Sockets error numbers in words, the words quarn-dsc and
quarn-term give (both targets report these numbers: the library maps errno
to them on Linux)."""

from __future__ import annotations

import os

from ._socket_errors import MEANINGS as _MEANINGS


def meaning(code: int) -> str:
    """What the number means in a few words; an errno that has no Winsock
    number (the library passes it on as it is) in the system's words."""
    if code in _MEANINGS:
        return _MEANINGS[code]
    if 0 < code < 10000:
        return os.strerror(code)
    return f"error {code}"
