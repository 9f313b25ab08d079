"""Python copies of the two records: a user and what one read took."""

from __future__ import annotations

import ipaddress
import sys
from dataclasses import dataclass
from typing import Union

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
    ``logon_time``: local time text; ``last_time``: seconds since 1970 UTC.
    """

    user_id: str
    addr: str
    port: int
    logon_addr: str
    logon_port: int
    logon_time: str
    last_time: int
    online: bool

    @classmethod
    def from_native(cls, u: UserInfo) -> "User":
        return cls(
            user_id=decode(u.user_id),
            addr=address_text(u.addr),
            port=u.port,
            logon_addr=address_text(u.logon_addr),
            logon_port=u.logon_port,
            logon_time=decode(u.logon_time),
            last_time=int.from_bytes(bytes(u.last_time[:4]), sys.byteorder),
            online=bool(u.online),
        )

    def to_native(self) -> UserInfo:
        u = UserInfo()
        u.user_id = self.user_id.encode("ascii")
        u.addr = address_number(self.addr)
        u.port = self.port
        u.logon_addr = address_number(self.logon_addr)
        u.logon_port = self.logon_port
        u.logon_time = self.logon_time.encode("ascii")
        u.last_time[:4] = list(self.last_time.to_bytes(4, sys.byteorder))
        u.online = 1 if self.online else 0
        return u


def new_user(user_id: str, addr: Union[str, int], port: int) -> User:
    """A user to add to the table by hand (AddOneUser)."""
    text = address_text(address_number(addr))
    return User(user_id, text, port, text, port, "", 0, True)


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
