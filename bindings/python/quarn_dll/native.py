"""The library's C interface as ctypes sees it: the two records, the handler
types and every export with its argument and result types.

This is the layer under :mod:`quarn_dll.service`; use it for what the
Pythonic layer leaves out. :func:`library` loads the library on first use and
returns it with every function declared::

    from quarn_dll import native, Protocol
    lib = native.library()
    lib.SelectProtocol(Protocol.UDP)

On Windows the exports use ``__stdcall`` (``WinDLL``) and handlers are made
with ``WINFUNCTYPE``; on Linux ``CDLL`` and ``CFUNCTYPE``. On 64-bit Windows
both are the one x64 convention.
"""

from __future__ import annotations

import ctypes
import sys
from ctypes import (
    POINTER,
    c_char,
    c_char_p,
    c_int,
    c_int32,
    c_size_t,
    c_ssize_t,
    c_uint8,
    c_uint16,
    c_uint32,
    c_void_p,
)
from typing import Any, Dict, Optional, Sequence, Tuple

from . import _loader

WINDOWS = sys.platform == "win32"
FUNCTYPE = getattr(ctypes, "WINFUNCTYPE") if WINDOWS else ctypes.CFUNCTYPE

#: Texts that the library writes are GBK (code page 936).
TEXT_ENCODING = "gbk"


class UserInfo(ctypes.Structure):
    """``user_info``: one user of the table (68 bytes).

    Numbers in native byte order; ``addr``/``port`` and
    ``logon_addr``/``logon_port`` are IPv4 addresses and ports in host byte
    order. ``last_time`` bytes 0-3 hold the time of the user's last frame as
    unsigned seconds since 1970-01-01 UTC, native byte order; bytes 4-19 are 0.
    """

    _pack_ = 1
    _fields_ = [
        ("user_id", c_char * 12),
        ("addr", c_uint32),
        ("port", c_uint16),
        ("reserved1", c_uint16),
        ("logon_addr", c_uint32),
        ("logon_port", c_uint16),
        ("logon_time", c_char * 20),
        ("last_time", c_uint8 * 20),
        ("online", c_uint8),
        ("reserved2", c_uint8),
    ]


class DataRecord(ctypes.Structure):
    """``data_record``: what one read hands the host (1059 bytes, packed).

    ``data_len`` is in native byte order; ``type`` is 0 when nothing was
    dispatched.
    """

    _pack_ = 1
    _fields_ = [
        ("user_id", c_char * 12),
        ("recv_time", c_char * 20),
        ("data", c_uint8 * 1024),
        ("data_len", c_uint16),
        ("type", c_uint8),
    ]


# The layouts that include/quarn_dll.h asserts: size first, then each field's
# offset. Checked below at import, so a binding that drifted from the header
# fails at once instead of reading the wrong bytes.
USER_INFO_LAYOUT: Dict[str, int] = {
    "size": 68, "user_id": 0, "addr": 12, "port": 16, "reserved1": 18,
    "logon_addr": 20, "logon_port": 24, "logon_time": 26, "last_time": 46,
    "online": 66, "reserved2": 67,
}
DATA_RECORD_LAYOUT: Dict[str, int] = {
    "size": 1059, "user_id": 0, "recv_time": 12, "data": 32, "data_len": 1056, "type": 1058,
}


def _check_layout(struct: Any, layout: Dict[str, int]) -> None:
    found = {"size": ctypes.sizeof(struct)}
    found.update((name, getattr(struct, name).offset) for name, _ in struct._fields_)
    if found != layout:
        raise ImportError(f"{struct.__name__} layout {found} differs from the header's {layout}")


_check_layout(UserInfo, USER_INFO_LAYOUT)
_check_layout(DataRecord, DATA_RECORD_LAYOUT)

#: Logon, logout, data reply and invalid command: ``void handler(user_info *)``.
USER_EVENT_HANDLER = FUNCTYPE(None, POINTER(UserInfo))
#: Data received: ``void handler(user_info *, data_record *, int32_t ack)``.
RECVDATA_HANDLER = FUNCTYPE(None, POINTER(UserInfo), POINTER(DataRecord), c_int32)

_user = POINTER(UserInfo)
_record = POINTER(DataRecord)
_text = c_char_p  # a host buffer the library writes a text into (or None)
_int_p = POINTER(c_int32)

Signature = Tuple[Optional[Any], Sequence[Any]]

#: Every export of both targets: name -> (result type, argument types), in the
#: header's order. Addresses and ports of the commands are in host byte order;
#: those of the filter and the bind address in network byte order.
EXPORTS: Dict[str, Signature] = {
    "SetWorkMode": (c_int32, (c_int32,)),
    "SelectProtocol": (c_int32, (c_int32,)),
    "SetIdleTimeout": (c_int32, (c_int32,)),
    "SetAddressLogonLimit": (c_int32, (c_int32,)),
    "SetLogonDeadline": (c_int32, (c_int32,)),
    "start_gprs_server": (c_int32, (c_void_p, c_uint32, c_int32, _text)),
    "start_net_service": (c_int32, (c_void_p, c_uint32, c_int32, _text)),
    "stop_gprs_server": (c_int32, (_text,)),
    "stop_net_service": (c_int32, (_text,)),
    "get_server_name": (c_int32, (_text, c_int32, _text)),
    "do_read_proc": (c_int32, (_record, _text, c_int32)),
    "cancel_read_block": (None, ()),
    "get_user_info": (c_int32, (c_char_p, _user)),
    "get_user_at": (c_int32, (c_uint32, _user)),
    "get_max_user_amount": (c_int32, ()),
    "get_online_user_amount": (c_int32, ()),
    "AddOneUser": (c_int32, (_user,)),
    "add_one_user": (c_int32, (_user,)),
    "delete_one_user": (c_int32, (c_char_p, c_int32)),
    "DeleteAllUser": (c_int32, ()),
    "delete_all_user": (c_int32, ()),
    "SetEvtCALLBACK": (None, (USER_EVENT_HANDLER, USER_EVENT_HANDLER, RECVDATA_HANDLER,
                              USER_EVENT_HANDLER, USER_EVENT_HANDLER)),
    "SetLogonCALLBACK": (None, (USER_EVENT_HANDLER,)),
    "SetLogoutCALLBACK": (None, (USER_EVENT_HANDLER,)),
    "SetRecvdataCALLBACK": (None, (RECVDATA_HANDLER,)),
    "SetRecvDataReplyCALLBACK": (None, (USER_EVENT_HANDLER,)),
    "SetInvalidcmdCALLBACK": (None, (USER_EVENT_HANDLER,)),
    "send_cmd": (c_int32, (c_uint32, c_uint32, c_char_p, c_uint32)),
    "send_data": (c_int32, (c_uint32, c_uint32, c_char_p, c_void_p, c_uint32)),
    "do_send_user_data": (c_int32, (c_char_p, c_void_p, c_uint32, c_int32)),
    "do_close_one_user": (c_int32, (c_char_p, _text)),
    "do_close_one_user2": (c_int32, (c_char_p, _text)),
    "do_close_all_user": (c_int32, (_text,)),
    "do_close_all_user2": (c_int32, (_text,)),
    "do_disconnect_ppp_link": (c_int32, (c_char_p, c_int32)),
    "do_stop_send_data": (c_int32, (c_char_p, c_int32)),
    "do_start_send_data": (c_int32, (c_char_p, c_int32)),
    "do_flush_cache_data": (c_int32, (c_char_p, c_int32)),
    "ClearParam": (c_int32, ()),
    "SetParam": (c_int32, (c_uint32, c_void_p, c_int32, _int_p)),
    "DoUpdateParam": (c_uint32, (c_uint32, c_uint16, c_char_p)),
    "DoReadParam": (c_uint32, (c_uint32, c_uint16, c_char_p)),
    "do_update_param": (c_int32, (c_char_p, c_int32)),
    "do_read_param": (c_int32, (c_char_p, c_int32, c_int32)),
    "do_change_chlctrllevel_mem": (c_int32, (c_char_p, c_uint32, c_uint32, c_uint32, c_uint32,
                                             c_int32)),
    "GetParam": (c_int32, (c_uint32, c_void_p, _int_p)),
    "AddFilterIP": (c_int32, (c_uint32,)),
    "DelFilterIP": (c_int32, (c_uint32,)),
    "FindFilterIP": (c_int32, (c_uint32,)),
    "GetFilterIPCount": (c_int32, ()),
    "GetIP": (c_uint32, (c_int32,)),
    "SetCustomIP": (None, (c_uint32,)),
    "GetCurrentIP": (c_uint32, ()),
}

#: The message window, exported on Linux only: it stands in for the host's
#: window in ``WORK_MODE_MESSAGE``. ``get_window_message`` gives 1 (a message
#: taken), 0 (none within timeout_ms; -1 waits without end, 0 only looks), -1.
LINUX_EXPORTS: Dict[str, Signature] = {
    "create_message_window": (c_void_p, ()),
    "destroy_message_window": (None, (c_void_p,)),
    "message_window_fd": (c_int, (c_void_p,)),
    "get_window_message": (c_int32, (c_void_p, POINTER(c_uint32), POINTER(c_size_t),
                                     POINTER(c_ssize_t), c_int32)),
}


def declarations(windows: bool = WINDOWS) -> Dict[str, Signature]:
    """The exports of the library of one target, with their signatures."""
    if windows:
        return dict(EXPORTS)
    return {**EXPORTS, **LINUX_EXPORTS}


_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library with every export declared (loaded on first call).

    Looked for in ``QUARN_DLL_PATH`` (the file, or a folder holding it),
    then beside this package (on Windows also in its ``x64``/``x86``
    subfolder for the process's size), then on the system's library path.
    """
    global _library
    if _library is None:
        lib = _loader.load(WINDOWS)
        missing = [name for name in declarations() if not hasattr(lib, name)]
        if missing:
            raise OSError(f"{lib._name} lacks the exports {', '.join(missing)}")
        for name, (restype, argtypes) in declarations().items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = list(argtypes)
        _library = lib
    return _library


#: A buffer of this many bytes holds every text the library writes (the
#: longest is the start report with many local addresses).
TEXT_SIZE = 1280


def text_buffer(size: int = TEXT_SIZE) -> Any:
    """A zeroed buffer for a text the library writes (texts come without a size)."""
    return ctypes.create_string_buffer(size)


def decode(raw: bytes) -> str:
    """A library text as ``str``: GBK, undecodable bytes replaced."""
    return raw.decode(TEXT_ENCODING, "replace")


__all__ = [
    "WINDOWS", "FUNCTYPE", "TEXT_ENCODING", "TEXT_SIZE", "UserInfo", "DataRecord", "USER_INFO_LAYOUT",
    "DATA_RECORD_LAYOUT", "USER_EVENT_HANDLER", "RECVDATA_HANDLER", "EXPORTS", "LINUX_EXPORTS",
    "declarations", "library", "text_buffer", "decode",
]
