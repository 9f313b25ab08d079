"""The header's constants as ``IntEnum``s (they pass wherever an int goes)."""

from __future__ import annotations

from ._enum import IntEnum as IntEnum
# The parameters with a meaning of their own, as the generated table has them.
from ._param_table import (PARAM_BYTES as PARAM_BYTES, PARAM_BYTES_LENGTH as PARAM_BYTES_LENGTH,
                           PARAM_SERIAL_LINE as PARAM_SERIAL_LINE, PARAM_USER_ID as PARAM_USER_ID)


class WorkMode(IntEnum):
    """How the host learns that a frame waits (``SetWorkMode``)."""

    BLOCKING = 0     # the UDP read waits in one-second slices; cancel_read_block ends it
    NONBLOCKING = 1  # one receive attempt per read
    MESSAGE = 2      # a window message per waiting frame


class Protocol(IntEnum):
    """``SelectProtocol``."""

    UDP = 0
    TCP = 1


class FrameType(IntEnum):
    """Frame types on the wire: terminal to centre below 0x80, centre to terminal above."""

    LOGON = 0x01
    LOGOUT = 0x02
    INVALID_CMD = 0x04
    DATA_REPLY = 0x05
    DATA = 0x09
    PARAM_READ_REPLY = 0x0B
    PARAM_UPDATE_REPLY = 0x0D
    NOTICE = 0x13
    LOGON_ACK = 0x81
    LOGOUT_ACK = 0x82
    DISCONNECT_PPP_LINK = 0x83
    INVALID_CMD_ACK = 0x84
    DATA_ACK = 0x85
    SEND_DATA = 0x89
    PARAM_READ = 0x8B
    PARAM_UPDATE = 0x8D
    CHLCTRLLEVEL_UPDATE = 0x8E


class Command(IntEnum):
    """Command codes of ``send_cmd`` (only the low 8 bits count)."""

    LOGON_ACK = 1
    LOGOUT_ACK = 2
    INVALID_CMD_ACK = 4
    DATA_ACK = 5
    DISCONNECT_PPP_LINK = 6
    STOP_SEND_DATA = 7
    START_SEND_DATA = 8
    FLUSH_CACHE_DATA = 10


class RecordType(IntEnum):
    """``data_record.type`` after a read."""

    NONE = 0x00              # nothing dispatched
    LOGON = 0x01
    LOGOUT = 0x02
    INVALID_CMD = 0x04       # also every frame type the read does not know
    DATA_REPLY = 0x05
    DATA_NOT_ONLINE = 0x06   # data from a user not online (left by the default handler)
    DATA = 0x09
    PARAM_READ_REPLY = 0x0B  # the values are in the parameter store: Service.params()
    PARAM_UPDATE_REPLY = 0x0D
    NOTICE = 0x13


FRAME_START = 0x7B
FRAME_HEADER_LEN = 16    # a command frame: header and end byte
FRAME_MAX_LEN = 1040     # largest frame received
FRAME_MAX_DATA = 1024    # largest payload of one data frame
RESERVED_USER_ID = "00000000000"
MAX_USER_AMOUNT = 500
