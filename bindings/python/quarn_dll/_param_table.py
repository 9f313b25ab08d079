"""The library's parameter table, QUARN_PARAM_TABLE of quarn_dll.h, as
tools/tables writes it (do not edit: the build's tables target
writes it again, and a test fails when it differs from the header's)."""

from __future__ import annotations

from typing import Dict, NamedTuple

from ._enum import IntEnum


class Row(NamedTuple):
    kind: str  # "text", "number", "serial" or "bytes"
    min: int
    max: int
    settable: bool


PARAM_USER_ID = 6
PARAM_SERIAL_LINE = 18
PARAM_BYTES_LENGTH = 37
PARAM_BYTES = 38


class ParamId(IntEnum):
    """Parameter ids (the tags of the entries on the wire)."""

    PARAM_1 = 1
    PARAM_2 = 2
    PARAM_3 = 3
    PARAM_4 = 4
    PARAM_5 = 5
    USER_ID = 6
    PARAM_7 = 7
    PARAM_8 = 8
    PARAM_9 = 9
    PARAM_10 = 10
    PARAM_11 = 11
    PARAM_12 = 12
    PARAM_13 = 13
    PARAM_14 = 14
    PARAM_15 = 15
    PARAM_16 = 16
    PARAM_17 = 17
    SERIAL_LINE = 18
    PARAM_19 = 19
    PARAM_20 = 20
    PARAM_21 = 21
    PARAM_22 = 22
    PARAM_23 = 23
    PARAM_24 = 24
    PARAM_25 = 25
    PARAM_32 = 32
    PARAM_33 = 33
    PARAM_34 = 34
    PARAM_35 = 35
    PARAM_36 = 36
    BYTES_LENGTH = 37
    BYTES = 38
    PARAM_112 = 112
    PARAM_113 = 113
    PARAM_114 = 114
    PARAM_115 = 115
    PARAM_116 = 116
    PARAM_117 = 117
    # The numbered names of those above.
    PARAM_6 = 6
    PARAM_18 = 18
    PARAM_37 = 37
    PARAM_38 = 38


ROWS: Dict[int, Row] = {
    1: Row("text", 0, 8, True),
    2: Row("text", 0, 30, True),
    3: Row("text", 0, 20, True),
    4: Row("text", 0, 24, True),
    5: Row("text", 0, 8, True),
    6: Row("text", 11, 11, True),
    7: Row("number", 0, 2, True),
    8: Row("number", 0, 2, True),
    9: Row("number", 0, 2, True),
    10: Row("number", 0, 2, True),
    11: Row("number", 0, 1, True),
    12: Row("number", 0, 2, True),
    13: Row("number", 0, 4, True),
    14: Row("text", 0, 128, True),
    15: Row("number", 0, 2, True),
    16: Row("number", 0, 2, True),
    17: Row("number", 0, 4, True),
    18: Row("serial", 7, 7, True),
    19: Row("number", 0, 1, True),
    20: Row("number", 0, 1, True),
    21: Row("number", 0, 2, True),
    22: Row("number", 0, 2, True),
    23: Row("text", 0, 11, True),
    24: Row("number", 0, 1, True),
    25: Row("number", 0, 1, True),
    32: Row("number", 0, 4, True),
    33: Row("number", 0, 2, True),
    34: Row("number", 0, 2, True),
    35: Row("number", 0, 1, True),
    36: Row("number", 0, 2, True),
    37: Row("number", 0, 1, True),
    38: Row("bytes", 0, 128, True),
    112: Row("text", 0, 24, False),
    113: Row("text", 0, 13, False),
    114: Row("text", 0, 24, False),
    115: Row("text", 0, 24, False),
    116: Row("text", 0, 20, False),
    117: Row("text", 0, 10, False),
}
