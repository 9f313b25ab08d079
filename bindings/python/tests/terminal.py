"""Test terminals on 127.0.0.1 that build their frames byte by byte from the
frame layout, independently of the library."""

from __future__ import annotations

import socket
import struct
from typing import List, Optional, Sequence, Tuple

LOOPBACK = "127.0.0.1"
WAIT = 5.0  # seconds any answer may take


def free_port() -> int:
    """A port free for both UDP and TCP on 127.0.0.1 at this moment."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
            u.bind((LOOPBACK, 0))
            port = u.getsockname()[1]
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t:
                try:
                    t.bind((LOOPBACK, port))
                except OSError:
                    continue
            return port


def _id(user_id: str) -> bytes:
    return user_id.encode("ascii").ljust(11, b"\0")[:11]


def header(kind: int, user_id: str, length: int = 16) -> bytes:
    return bytes([0x7B, kind]) + struct.pack(">H", length) + _id(user_id) + b"\x7b"


def logon(user_id: str, port: int) -> bytes:
    return (bytes([0x7B, 0x01]) + struct.pack(">H", 22) + _id(user_id)
            + socket.inet_aton(LOOPBACK) + struct.pack(">H", port) + b"\x7b")


def entries_frame(kind: int, user_id: str, entries: Sequence[Tuple[int, bytes]]) -> bytes:
    body = b"".join(bytes([tag, len(value) + 2]) + value for tag, value in entries)
    length = 15 + len(body) + 1
    return bytes([0x7B, kind]) + struct.pack(">H", length) + _id(user_id) + body + b"\x7b"


class Terminal:
    """One terminal over UDP or TCP; frames it receives come out whole."""

    def __init__(self, server_port: int, user_id: str, tcp: bool) -> None:
        self.user_id = user_id
        self.tcp = tcp
        self.server = (LOOPBACK, server_port)
        kind = socket.SOCK_STREAM if tcp else socket.SOCK_DGRAM
        self.sock = socket.socket(socket.AF_INET, kind)
        self.sock.settimeout(WAIT)
        if tcp:
            self.sock.connect(self.server)
        else:
            self.sock.bind((LOOPBACK, 0))
        self.port = self.sock.getsockname()[1]
        self._stream = b""

    def close(self) -> None:
        self.sock.close()

    def send(self, frame: bytes) -> None:
        if self.tcp:
            self.sock.sendall(frame)
        else:
            self.sock.sendto(frame, self.server)

    def logon(self) -> None:
        self.send(logon(self.user_id, self.port))

    def logout(self) -> None:
        self.send(header(0x02, self.user_id))

    def data(self, payload: bytes) -> None:
        if self.tcp:  # TCP: the length counts the data, the end byte follows them
            self.send(bytes([0x7B, 0x09]) + struct.pack(">H", 16 + len(payload))
                      + _id(self.user_id) + payload + b"\x7b")
        else:         # UDP: the header only, the data after its end byte
            self.send(header(0x09, self.user_id) + payload)

    def param_reply(self, entries: Sequence[Tuple[int, bytes]]) -> None:
        self.send(entries_frame(0x0B, self.user_id, entries))

    def receive(self, timeout: float = WAIT) -> Optional[bytes]:
        """The next frame from the centre, or None within timeout."""
        self.sock.settimeout(timeout)
        try:
            if not self.tcp:
                return self.sock.recv(2048)
            while len(self._stream) < 4 or len(self._stream) < self._length():
                chunk = self.sock.recv(4096)
                if not chunk:
                    return None
                self._stream += chunk
        except socket.timeout:
            return None
        frame, self._stream = self._stream[:self._length()], self._stream[self._length():]
        return frame

    def expect(self, kind: int) -> bytes:
        """The next frame, which must be of that type."""
        frame = self.receive()
        if frame is None or frame[1] != kind:
            raise AssertionError(f"expected a frame of type {kind:#04x}, got "
                                 f"{frame.hex() if frame else 'nothing'}")
        return frame

    def frames_within(self, timeout: float) -> List[bytes]:
        found: List[bytes] = []
        while True:
            frame = self.receive(timeout)
            if frame is None:
                return found
            found.append(frame)

    def _length(self) -> int:
        return int(struct.unpack(">H", self._stream[2:4])[0])
