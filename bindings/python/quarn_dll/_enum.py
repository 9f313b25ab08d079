"""The binding's IntEnum, for the header's constants and the generated
parameter ids alike."""

from __future__ import annotations

import enum


class IntEnum(enum.IntEnum):
    """An ``IntEnum`` that prints as its name (``RecordType.DATA``), where
    Python 3.11's prints as the bare number; a format spec (``:02X``)
    still formats the number."""

    def __str__(self) -> str:
        return f"{type(self).__name__}.{self.name}"

    def __format__(self, spec: str) -> str:
        return str(self) if not spec else int.__format__(self, spec)
