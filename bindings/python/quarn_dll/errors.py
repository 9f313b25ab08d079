"""Failures of library calls as exceptions, with the library's own text."""

from __future__ import annotations

import re
from typing import Optional

from .native import decode
from .socket_errors import meaning

# The texts that carry a Windows Sockets error code: the read's
# "Error occurred during read,errorcode:%d" and the start's
# "Error:Bind Server Failed: %d".
_CODE = re.compile(r"(?:errorcode:|Bind Server Failed: )(-?\d+)")


class QuarnError(Exception):
    """A library call failed.

    ``function`` is the export that failed and ``result`` what it returned;
    ``text`` is the library's text (GBK decoded, line ends trimmed) or, where
    the library writes none, what the binding knows; ``code`` is the Windows
    Sockets error code in that text (both targets report Winsock numbers:
    10035 would block, 10048 address in use, 10054 reset, ...), or None;
    ``meaning`` says it in words, as quarn-dsc does, and the message shows
    both.
    """

    def __init__(self, function: str, text: str, result: int = -1,
                 code: Optional[int] = None) -> None:
        self.function = function
        self.text = text
        self.result = result
        if code is None:
            match = _CODE.search(text)
            code = int(match.group(1)) if match else None
        self.code = code
        self.meaning = meaning(code) if code is not None else None
        detail = f" (Winsock error {code}: {self.meaning})" if code is not None else ""
        super().__init__(f"{function}: {text or 'failed'}{detail}")

    @classmethod
    def from_buffer(cls, function: str, raw: bytes, result: int = -1) -> "QuarnError":
        return cls(function, trim(decode(raw)), result)


class FrameError(QuarnError):
    """The read took a frame and rejected it (bad start byte, reserved id,
    a logon of a wrong length, ...): the fault is the sender's."""


class ReceiveError(QuarnError):
    """The read's receive failed; ``code`` says why."""


def trim(text: str) -> str:
    """A library text without its leading and trailing line ends."""
    return text.strip("\r\n")
