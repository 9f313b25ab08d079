"""Python copies of the two records: a user and what one read took."""

from __future__ import annotations

import ipaddress
import sys
from dataclasses import dataclass
from datetime import datetime
from typing import Optional, Union

from .constants import RecordType
from .native import DataRecord, UserInfo, decode


def address_text(host_order: int) -> str:
    """A host-byte-order IPv4 address as dotted text."""
    return str(ipaddress.IPv4Address(host_order))


def address_number(address: Union[str, int]) -> int:
    """Dotted text (or a number already) as a host-byte-order IPv4 address."""
    return int(ipaddress.IPv4Address(address)) if isinstance(address, str) else address


@dataclass(frozen=True)
class User:
    """One entry of the user table, or the sender a handler is told of.

    ``addr``/``port``: where the user's last frame came from (UDP commands go
    there); ``logon_addr``/``logon_port``: what the terminal stated at logon;
    ``logon_time``: when it logged on, ``last_time``: when its last frame
    came. Both are ``datetime``s in local time with its offset (comparable
    with ``datetime.now().astimezone()``), None when the entry has none (a
    user added by hand). The library keeps the first as local time text and
    the second as seconds since 1970 UTC; both are whole seconds.
    """

    user_id: str
    addr: str
    port: int
    logon_addr: str
    logon_port: int
    logon_time: Optional[datetime]
    last_time: Optional[datetime]
    online: bool

    @classmethod
    def from_native(cls, u: UserInfo) -> "User":
        return cls(
            user_id=decode(u.user_id),
            addr=address_text(u.addr),
            port=u.port,
            logon_addr=address_text(u.logon_addr),
            logon_port=u.logon_port,
            logon_time=_local_time(decode(u.logon_time)),
            last_time=_epoch_time(int.from_bytes(bytes(u.last_time[:4]), sys.byteorder)),
            online=bool(u.online),
        )

    def to_native(self) -> UserInfo:
        u = UserInfo()
        u.user_id = self.user_id.encode("ascii")
        u.addr = address_number(self.addr)
        u.port = self.port
        u.logon_addr = address_number(self.logon_addr)
        u.logon_port = self.logon_port
        u.logon_time = (self.logon_time.astimezone().strftime(TIME_FORMAT).encode("ascii")
                        if self.logon_time else b"")
        last = int(self.last_time.timestamp()) if self.last_time else 0
        u.last_time[:4] = list(last.to_bytes(4, sys.byteorder))
        u.online = 1 if self.online else 0
        return u


def new_user(user_id: str, addr: Union[str, int], port: int) -> User:
    """A user to add to the table by hand (AddOneUser)."""
    text = address_text(address_number(addr))
    return User(user_id, text, port, text, port, None, None, True)


#: The library's local time text.
TIME_FORMAT = "%Y-%m-%d %H:%M:%S"


def _local_time(text: str) -> Optional[datetime]:
    """The library's local time text as a datetime with the local offset."""
    try:
        return datetime.strptime(text, TIME_FORMAT).astimezone() if text else None
    except ValueError:
        return None


def _epoch_time(seconds: int) -> Optional[datetime]:
    """Seconds since 1970 UTC as a datetime in local time with its offset."""
    return datetime.fromtimestamp(seconds).astimezone() if seconds else None


@dataclass(frozen=True)
class Record:
    """What one read took: the sender's id, the local receive time text
    (empty for a notice), the payload of a data frame and the record type
    (a ``RecordType``, or the plain number of a type it does not name)."""

    user_id: str
    recv_time: str
    data: bytes
    type: Union[RecordType, int]

    @classmethod
    def from_native(cls, r: DataRecord) -> "Record":
        try:
            kind: Union[RecordType, int] = RecordType(r.type)
        except ValueError:
            kind = r.type
        length = min(r.data_len, len(r.data))
        return cls(decode(r.user_id), decode(r.recv_time), bytes(r.data)[:length], kind)
