"""The Pythonic layer against the real library: UDP and TCP services with
terminals on 127.0.0.1, each way of waiting."""

from __future__ import annotations

import os
import signal
import threading
import time
import unittest
from datetime import datetime
from typing import TYPE_CHECKING, Any, Callable, List, Optional

from quarn_dll import (Event, FrameError, ParamId, Protocol, QuarnError, Record, RecordType,
                       SerialLine, Service, User, set_handler)

from .terminal import LOOPBACK, Terminal, free_port, header

ID = "13900000001"


class ServiceCase(unittest.TestCase):
    """A running service per test, and terminals that close with it."""

    protocol = Protocol.UDP
    wait = "window"

    def setUp(self) -> None:
        self.port = free_port()
        self.svc = Service(self.port, self.protocol, wait=self.wait)
        self.svc.start()
        self.addCleanup(self.svc.close)
        for event in Event:
            self.addCleanup(set_handler, event, None)

    def terminal(self, user_id: str = ID) -> Terminal:
        t = Terminal(self.port, user_id, self.protocol == Protocol.TCP)
        self.addCleanup(t.close)
        return t

    def next_record(self, kind: Optional[RecordType] = None) -> Record:
        for record in self.svc.records(timeout=5):
            if kind is None or record.type == kind:
                return record
        self.fail(f"no {kind!r} record within 5 s")

    def logged_on(self, user_id: str = ID) -> Terminal:
        t = self.terminal(user_id)
        t.logon()
        self.assertEqual(self.next_record().type, RecordType.LOGON)
        t.expect(0x81)
        return t


# RoundTrip is mixed into a case per protocol and wait; it is no case itself.
if TYPE_CHECKING:
    _Mixin = ServiceCase
else:
    _Mixin = object


class RoundTrip(_Mixin):
    """One terminal's whole conversation, and the ways records end."""

    def test_logon_data_params_logout(self) -> None:
        self.assertTrue(self.svc.start_text.startswith(f"*****无线数据服务中心已启动端口{self.port}---"),
                        self.svc.start_text)
        t = self.terminal()
        t.logon()
        record = self.next_record()
        self.assertEqual((record.type, record.user_id, record.data), (RecordType.LOGON, ID, b""))
        self.assertEqual((str(record.type), f"{record.type}", f"{record.type:02X}"),
                         ("RecordType.LOGON", "RecordType.LOGON", "01"))
        self.assertRegex(record.recv_time, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(t.expect(0x81), header(0x81, ID))
        [user] = self.svc.users()
        self.assertEqual((user.user_id, user.addr, user.port, user.online), (ID, LOOPBACK, t.port, True))
        # Both times are datetimes with the local offset, whichever form the
        # library keeps them in (local text, seconds since 1970 UTC).
        now = datetime.now().astimezone()
        for when in (user.logon_time, user.last_time):
            assert isinstance(when, datetime)
            self.assertIsNotNone(when.tzinfo)
            self.assertLess(abs((when - now).total_seconds()), 5)

        t.data(b"hello \x00\xff")
        record = self.next_record()
        self.assertEqual((record.type, record.data), (RecordType.DATA, b"hello \x00\xff"))
        t.expect(0x85)  # the default handler acknowledges: ack is on

        self.svc.read_params(ID)
        self.assertEqual(t.expect(0x8B), header(0x8B, ID, 17)[:15] + b"\x00\x7b")
        t.param_reply([(1, b"QTERM01"), (7, b"\x13\x89"), (11, b"\x05"), (13, b"\x01\x02\x03\x04"),
                       (18, bytes.fromhex("00258003000001")), (37, b"\x03"), (38, b"\x01\x02\x03"),
                       (112, "站点".encode("gbk"))])
        self.assertEqual(self.next_record().type, RecordType.PARAM_READ_REPLY)
        self.assertEqual(self.svc.param(1), "QTERM01")
        self.assertEqual(self.svc.param("PARAM_7"), 5001)
        self.assertEqual(self.svc.param(ParamId.PARAM_11), 1)
        self.assertEqual(self.svc.param(13), 0x01020304)
        self.assertEqual(self.svc.param("serial_line"), SerialLine(9600, 8, 1, 0, 1))
        self.assertEqual(self.svc.param(ParamId.BYTES), b"\x01\x02\x03")
        # What the reply carried, not the store's other slots; not USER_ID,
        # which the read fills with the replying user's id.
        self.assertEqual(self.svc.params(), {
            ParamId.PARAM_1: "QTERM01", ParamId.PARAM_7: 5001, ParamId.PARAM_11: 1,
            ParamId.PARAM_13: 0x01020304, ParamId.SERIAL_LINE: SerialLine(9600, 8, 1, 0, 1),
            ParamId.BYTES_LENGTH: 3, ParamId.BYTES: b"\x01\x02\x03", ParamId.PARAM_112: "站点"})
        self.assertEqual(self.svc.param(ParamId.USER_ID), ID)
        t.param_reply([])
        self.assertEqual(self.next_record().type, RecordType.PARAM_READ_REPLY)
        self.assertEqual(self.svc.params(), {})

        self.svc.update_params(ID, {1: "ABC", "PARAM_7": 0x1234, ParamId.SERIAL_LINE: "9600-8-1-2-1",
                                    38: b"\xaa"})
        update = t.expect(0x8D)
        entries = (b"\x01\x05ABC" + b"\x07\x04\x12\x34" + bytes.fromhex("1209002580030018 01".replace(" ", ""))
                   + b"\x26\x03\xaa")
        self.assertEqual(update, bytes([0x7B, 0x8D, 0, 16 + len(entries)]) + ID.encode() + entries + b"\x7b")

        self.svc.send(ID, b"down")
        sent = t.expect(0x89)
        payload = sent[15:-1] if self.protocol == Protocol.TCP else sent[16:]
        self.assertEqual(payload, b"down")

        t.logout()
        self.assertEqual(self.next_record().type, RecordType.LOGOUT)
        self.assertEqual(self.svc.users(), [])
        self.assertEqual(self.svc.stop(), "*****无线数据服务中心已停止")
        self.assertIsNone(self.svc.stop())

    def test_records_end_on_timeout_stop_and_signal(self) -> None:
        began = time.monotonic()
        self.assertEqual(list(self.svc.records(timeout=0.3)), [])
        self.assertLess(time.monotonic() - began, 2)
        self.assertIsNone(self.svc.read(timeout=0))

        # SIGTERM every 0.2 s until the iteration ends (so that a slow start
        # of it cannot miss the signal); one sent before or after it is
        # ignored, not the end of this process.
        def ignore(*_: Any) -> None:
            pass
        self.addCleanup(signal.signal, signal.SIGTERM, signal.signal(signal.SIGTERM, ignore))
        done = threading.Event()

        def send() -> None:
            while not done.wait(0.2):
                os.kill(os.getpid(), signal.SIGTERM)
        sender = threading.Thread(target=send)
        sender.start()
        try:
            self.assertEqual(list(self.svc.records(timeout=10)), [])
        finally:
            done.set()
            sender.join()
        self.assertEqual(self.svc.signal, signal.SIGTERM)
        self.assertIs(signal.getsignal(signal.SIGTERM), ignore)  # given back

        stopper = threading.Timer(0.2, self.svc.stop)
        stopper.start()
        began = time.monotonic()
        self.assertEqual(list(self.svc.records()), [])
        self.assertLess(time.monotonic() - began, 5)
        stopper.join()  # the iteration ends as soon as the stop begins
        self.assertFalse(self.svc.running)

    def test_python_handlers_are_called_and_kept(self) -> None:
        import gc
        seen: List[Any] = []

        def register(event: Event, make: Callable[[], Callable[..., None]]) -> None:
            set_handler(event, make())  # the binding holds the only reference

        register(Event.LOGON, lambda: lambda user: seen.append(user))
        register(Event.DATA, lambda: lambda user, record, ack: seen.append((record.data, ack)))
        gc.collect()
        t = self.terminal()
        for n in range(3):
            t.logon()
            self.assertEqual(self.next_record().type, RecordType.LOGON)
            t.data(b"frame %d" % n)
            self.assertEqual(self.next_record().type, RecordType.DATA)
            gc.collect()
        self.assertIsInstance(seen[0], User)
        self.assertEqual((seen[0].user_id, seen[0].addr, seen[0].online), (ID, LOOPBACK, True))
        self.assertEqual(seen[1::2], [(b"frame %d" % n, True) for n in range(3)])
        # The handlers replaced the defaults: no user recorded, nothing answered.
        self.assertEqual((self.svc.users(), t.receive(0.2)), ([], None))

        set_handler(Event.LOGON, None)  # the default again
        t.logon()
        self.next_record(RecordType.LOGON)
        t.expect(0x81)
        self.assertEqual(len(self.svc.users()), 1)

    def test_handler_exception_comes_out_of_the_read(self) -> None:
        def fail(user: User) -> None:
            raise RuntimeError("handler failed for " + user.user_id)

        set_handler(Event.LOGON, fail)
        self.terminal().logon()
        with self.assertRaisesRegex(RuntimeError, "handler failed for " + ID):
            self.next_record()


class UdpWindow(RoundTrip, ServiceCase):
    protocol, wait = Protocol.UDP, "window"


class UdpPoll(RoundTrip, ServiceCase):
    protocol, wait = Protocol.UDP, "poll"


class TcpWindow(RoundTrip, ServiceCase):
    protocol, wait = Protocol.TCP, "window"


class TcpPoll(RoundTrip, ServiceCase):
    protocol, wait = Protocol.TCP, "poll"


class Errors(ServiceCase):
    """Failures come out as exceptions with the library's texts."""

    def test_port_in_use_carries_the_bind_text_and_winsock_code(self) -> None:
        other = Service.udp(self.port)
        self.addCleanup(other.close)
        with self.assertRaises(QuarnError) as caught:
            other.start()
        self.assertIn("another service runs", caught.exception.text)
        self.svc.stop()
        import socket
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", self.port))
        with self.assertRaises(QuarnError) as caught:
            other.start()
        e = caught.exception
        self.assertEqual((e.function, e.result, e.code), ("start_gprs_server", -1, 10048))
        self.assertEqual(e.text, "Error:Bind Server Failed: 10048")
        # The number in the words quarn-dsc gives beside it.
        self.assertEqual(e.meaning, "address in use: another program holds the port")
        self.assertEqual(str(e), "start_gprs_server: Error:Bind Server Failed: 10048 (Winsock error "
                                 "10048: address in use: another program holds the port)")
        self.assertFalse(other.running)
        holder.close()
        other.start()  # the port is free again
        self.assertTrue(other.running)

    def test_commands_to_users_not_online(self) -> None:
        for call in (lambda: self.svc.send("nobody", b"x"), lambda: self.svc.close_user("nobody"),
                     lambda: self.svc.read_params("nobody"), lambda: self.svc.delete_user("nobody"),
                     lambda: self.svc.update_params("nobody", {1: "A"})):
            with self.assertRaisesRegex(QuarnError, "nobody is not online"):
                call()
        with self.assertRaises(ValueError):
            self.svc.send(ID, b"x" * 1025)

    def test_parameters_the_library_refuses(self) -> None:
        t = self.logged_on()
        # Seven 128-byte values fill the update frame; the library refuses an eighth.
        with self.assertRaisesRegex(QuarnError, "SetParam: parameter PARAM_14: value refused or "
                                                "frame full"):
            self.svc.update_params(ID, [(14, "x" * 128)] * 8)
        with self.assertRaisesRegex(ValueError, "PARAM_7 takes 0 to 65535"):
            self.svc.update_params(ID, {7: 65536})
        with self.assertRaisesRegex(ValueError, "only comes from terminals"):
            self.svc.update_params(ID, {112: "x"})
        self.assertIsNone(t.receive(0.2))  # nothing was sent

    def test_rejected_frames(self) -> None:
        t = self.logged_on()
        t.send(header(0x09, "00000000000"))  # the reserved id
        with self.assertRaises(FrameError) as caught:
            self.svc.read(timeout=5)
        self.assertEqual(caught.exception.text, "Error packet")
        # The iterator skips a rejected frame and goes on.
        t.send(header(0x09, "00000000000"))
        t.data(b"after")
        self.assertEqual(self.next_record().data, b"after")
        self.assertEqual(self.svc.rejected_frames, 1)
        self.assertIsInstance(self.svc.last_error, FrameError)


if __name__ == "__main__":
    unittest.main()
