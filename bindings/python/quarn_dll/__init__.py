"""quarn_dll from Python: the library's exports through ctypes
(:mod:`quarn_dll.native`) and a Pythonic layer over them.

::

    from quarn_dll import Service, RecordType

    with Service.udp(port=5001) as svc:
        print(svc.start_text)
        for rec in svc.records(timeout=60):
            if rec.type == RecordType.DATA:
                print(rec.user_id, rec.data)

The library is loaded on first use from ``QUARN_DLL_PATH``, beside this
package, or the system's library path (see :func:`native.library`).
"""

from .constants import (FRAME_MAX_DATA, MAX_USER_AMOUNT, RESERVED_USER_ID, Command, FrameType,
                        Protocol, RecordType, WorkMode)
from .errors import FrameError, QuarnError, ReceiveError
from .handlers import Event, set_handler
from .params import ParamId, SerialLine
from .records import Record, User, new_user
from .service import MSG_FRAME, Service

__version__ = "1.0.0"

__all__ = [
    "Command", "Event", "FRAME_MAX_DATA", "FrameError", "FrameType", "MAX_USER_AMOUNT",
    "MSG_FRAME", "ParamId", "Protocol", "QuarnError", "RESERVED_USER_ID", "ReceiveError",
    "Record", "RecordType", "SerialLine", "Service", "User", "WorkMode", "new_user",
    "set_handler",
]
