"""Terminal parameters: their ids, kinds and sizes, and their values between
Python and the bytes that ``SetParam`` takes and ``GetParam`` gives.

On the wire and through ``SetParam``/``GetParam`` numbers are big-endian
unsigned integers of 1, 2 or 4 bytes, texts are their characters (GBK), the
serial line settings (18) are a text ``baud-databits-stopbits-parity-code``
and parameter 38 is raw bytes whose count is parameter 37. Here numbers are
``int``, texts ``str``, 18 a :class:`SerialLine`, 38 ``bytes``.
"""

from __future__ import annotations

import enum
from typing import NamedTuple, Union

from ._param_table import ROWS, ParamId
from .native import TEXT_ENCODING


class Kind(enum.Enum):
    TEXT = "text"
    NUMBER = "number"
    SERIAL = "serial"
    BYTES = "bytes"


class SerialLine(NamedTuple):
    """Parameter 18: baud rate, data bits (5-8), stop bits (1 or 2), parity
    (0 none, 1 odd, 2 even) and a fifth code (1-5)."""

    baud: int
    data_bits: int = 8
    stop_bits: int = 1
    parity: int = 0
    code: int = 1

    def __str__(self) -> str:
        return "-".join(str(v) for v in self)

    @classmethod
    def parse(cls, text: str, check: bool = True) -> "SerialLine":
        """From ``9600-8-1-0-1``; ValueError when it is not five numbers, or
        (with check) when one is out of range."""
        parts = text.split("-")
        if len(parts) != 5 or not all(p.isdigit() for p in parts):
            raise ValueError(f"serial line settings are baud-databits-stopbits-parity-code, "
                             f"not {text!r}")
        line = cls(*(int(p) for p in parts))
        if check and (line.baud > 0xFFFFFF or not 5 <= line.data_bits <= 8 or line.stop_bits not in (1, 2)
                or line.parity not in (0, 1, 2) or not 1 <= line.code <= 5):
            raise ValueError(f"serial line settings out of range: {text!r}")
        return line


Value = Union[int, str, bytes, SerialLine]
ParamKey = Union[ParamId, int, str]

# The serial line's text as GetParam gives it: 8 digits of baud, 3 + 1 + 1 +
# 3 digits, four dashes.
_SERIAL_TEXT_MAX = 20


def param_id(key: ParamKey) -> ParamId:
    """The id of a parameter given by id, by ``ParamId`` or by name
    (``"SERIAL_LINE"``, ``"PARAM_7"``, case-insensitive)."""
    if isinstance(key, str):
        try:
            return ParamId[key.upper()]
        except KeyError:
            raise KeyError(f"no parameter named {key!r}") from None
    try:
        return ParamId(key)
    except ValueError:
        raise KeyError(f"no parameter {key!r}") from None


def kind(pid: ParamId) -> Kind:
    return Kind(ROWS[pid].kind)


def settable(pid: ParamId) -> bool:
    """Whether the host may send it (ids 112-117 only come from terminals)."""
    return ROWS[pid].settable


def encode(pid: ParamId, value: Value) -> bytes:
    """The bytes SetParam takes for value; ValueError or TypeError when it does not fit."""
    k = kind(pid)
    if k is Kind.NUMBER:
        if not isinstance(value, int):
            raise TypeError(f"parameter {pid.name} takes an int")
        width = ROWS[pid].max
        if not 0 <= value < 1 << (8 * width):
            raise ValueError(f"parameter {pid.name} takes 0 to {(1 << 8 * width) - 1}")
        return value.to_bytes(width, "big")
    if k is Kind.SERIAL:
        line = value if isinstance(value, SerialLine) else SerialLine.parse(str(value))
        return str(line).encode("ascii")
    raw = value.encode(TEXT_ENCODING) if isinstance(value, str) else value
    if not isinstance(raw, bytes):
        raise TypeError(f"parameter {pid.name} takes {'bytes' if k is Kind.BYTES else 'a str'}")
    least, most = ROWS[pid].min, ROWS[pid].max
    if least == most and len(raw) != most:
        raise ValueError(f"parameter {pid.name} takes exactly {most} characters")
    if len(raw) > most:
        raise ValueError(f"parameter {pid.name} takes at most {most} bytes")
    return raw


def buffer_size(pid: ParamId) -> int:
    """The buffer GetParam needs for the parameter."""
    k = kind(pid)
    if k is Kind.SERIAL:
        return _SERIAL_TEXT_MAX + 1
    return ROWS[pid].max + (1 if k is Kind.TEXT else 0)


def carried(pid: ParamId, value: Value) -> bool:
    """Whether a value read after a reply differs from the cleared store's:
    an empty text or bytes, 0, or the serial line of seven zero bytes."""
    if isinstance(value, SerialLine):
        return value != _SERIAL_CLEARED
    return value not in ("", b"", 0)


# Parameter 18 as GetParam gives the seven zero bytes of a cleared store.
_SERIAL_CLEARED = SerialLine(0, 5, 1, 0, 0)


def decode(pid: ParamId, raw: bytes) -> Value:
    """The value of the size bytes that GetParam wrote."""
    k = kind(pid)
    if k is Kind.NUMBER:
        return int.from_bytes(raw, "big")
    if k is Kind.BYTES:
        return bytes(raw)
    text = raw.decode(TEXT_ENCODING, "replace")
    # A terminal may report codes the host could not set: kept as they came.
    return SerialLine.parse(text, check=False) if k is Kind.SERIAL else text
