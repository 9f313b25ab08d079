"""Python callables in the library's five event slots.

The slots are process-wide and outlive any service: a registered callable
stays in its slot, and referenced here, until it is replaced or removed. The
library calls only the function pointer it was given, so this module holds
the ctypes thunk of every registered callable; without it the thunk would be
freed while the library still calls it.

A host handler replaces the library's default for its event entirely: a
logon handler, for example, means the library neither records the user in
its table nor answers the logon. Removing the handler (``None``) puts the
default back.
"""

from __future__ import annotations

import enum
import threading
from typing import Any, Callable, Dict, Optional, Tuple

from . import native
from .records import Record, User

UserHandler = Callable[[User], None]
DataHandler = Callable[[User, Record, bool], None]


class Event(enum.Enum):
    """The five event slots and the export that registers each."""

    LOGON = "SetLogonCALLBACK"
    LOGOUT = "SetLogoutCALLBACK"
    DATA = "SetRecvdataCALLBACK"             # handler(user, record, ack)
    DATA_REPLY = "SetRecvDataReplyCALLBACK"
    INVALID_CMD = "SetInvalidcmdCALLBACK"


_registered: Dict[Event, Tuple[Callable[..., None], Any]] = {}
# The entry a registration replaced, kept one turn longer: a handler may
# replace itself while the library is still inside its thunk.
_retired: Dict[Event, Tuple[Callable[..., None], Any]] = {}
_lock = threading.Lock()
_failures = threading.local()


def set_handler(event: Event, handler: Optional[Callable[..., None]]) -> None:
    """Puts handler into the event's slot, or the library's default for None.

    Handlers run on the thread that reads, inside the read call; they may
    call the library. An exception a handler raises is raised again by the
    read that called it, once that read has returned.
    """
    lib = native.library()
    functype = native.RECVDATA_HANDLER if event is Event.DATA else native.USER_EVENT_HANDLER
    with _lock:
        if event in _registered:
            _retired[event] = _registered.pop(event)
        if handler is None:
            getattr(lib, event.value)(functype())  # null: the default again
            return
        thunk = functype(_data_thunk(handler) if event is Event.DATA else _user_thunk(handler))
        getattr(lib, event.value)(thunk)
        _registered[event] = (handler, thunk)


def handler(event: Event) -> Optional[Callable[..., None]]:
    """The callable in the event's slot, or None for the library's default."""
    with _lock:
        entry = _registered.get(event)
    return entry[0] if entry else None


def raise_failure() -> None:
    """Raises the first exception a handler raised on this thread since the last call."""
    failure = getattr(_failures, "first", None)
    if failure is not None:
        _failures.first = None
        raise failure


def _failed(e: BaseException) -> None:
    if getattr(_failures, "first", None) is None:
        _failures.first = e


def _user_thunk(handler: UserHandler) -> Callable[[Any], None]:
    def call(user: Any) -> None:
        try:
            handler(User.from_native(user.contents))
        except BaseException as e:  # noqa: B902 - nothing may unwind into the library
            _failed(e)
    return call


def _data_thunk(handler: DataHandler) -> Callable[[Any, Any, int], None]:
    def call(user: Any, record: Any, ack: int) -> None:
        try:
            handler(User.from_native(user.contents), Record.from_native(record.contents),
                    bool(ack))
        except BaseException as e:  # noqa: B902
            _failed(e)
    return call
