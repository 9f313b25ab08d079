"""The service as a Python object: start and stop, records as an iterator,
users, commands and parameters, failures as exceptions."""

from __future__ import annotations

import contextlib
import ctypes
import select
import signal
import socket
import struct
import threading
import time
from typing import (Any, Callable, Dict, Iterable, Iterator, List, Mapping, Optional, Sequence,
                    Tuple, Union, overload)

from . import handlers, native, params
from .constants import FRAME_MAX_DATA, Command, Protocol, RecordType, WorkMode
from .errors import FrameError, QuarnError, ReceiveError, trim
from .handlers import Event
from .records import Record, User, address_number

#: The message id of the read notifications (WM_USER + 1, as a Windows host
#: would pick).
MSG_FRAME = 0x0401
#: How often the "poll" way of waiting looks for a frame when none came.
POLL_INTERVAL = 0.01
#: The signals that end ``records()`` when it runs on the main thread.
STOP_SIGNALS: Sequence[int] = tuple(
    s for s in (getattr(signal, "SIGINT", None), getattr(signal, "SIGTERM", None)) if s)

_WOULD_BLOCK = 10035  # WSAEWOULDBLOCK: nothing waited
_CONN_RESET = 10054   # WSAECONNRESET: over UDP, an ICMP "port unreachable" of an earlier send
_AGAIN = object()     # a read took something that is no record: read again at once

_services = threading.Lock()
_running: Optional["Service"] = None


def network_order(address: str) -> int:
    """Dotted text as the 32-bit value whose bytes are the address in network
    order, as the filter list and the bind address hold it."""
    return int(struct.unpack("=I", socket.inet_aton(address))[0])


class Service:
    """One UDP or TCP service of the library.

    The library holds one service per process; a second ``Service`` cannot
    start while one runs. Settings are taken at ``start()``: the protocol,
    ``bind`` (a local address to bind to instead of all), ``filters``
    (local addresses the start report leaves out), ``idle_timeout`` (seconds
    of silence after which a terminal counts as gone; None leaves the
    setting alone), ``ack`` (the default data handler acknowledges data).

    ``wait`` chooses how reads learn that a frame waits: ``"window"`` (Linux,
    the default there) waits on the library's message window, ``"poll"``
    (the only way on Windows) looks every 10 ms while nothing comes.

    Every call through one ``Service`` is kept apart by a lock, so a stop from
    another thread never runs inside a read.
    """

    def __init__(self, port: int, protocol: Protocol = Protocol.UDP, *,
                 bind: Optional[str] = None, filters: Iterable[str] = (),
                 idle_timeout: Optional[int] = None, ack: bool = True,
                 wait: Optional[str] = None) -> None:
        if wait is None:
            wait = "poll" if native.WINDOWS else "window"
        if wait not in ("window", "poll") or (wait == "window" and native.WINDOWS):
            raise ValueError(f"wait is 'poll'{'' if native.WINDOWS else ' or window'}, "
                             f"not {wait!r}")
        self.port = port
        self.protocol = Protocol(protocol)
        self.bind = bind
        self.filters = list(filters)
        self.idle_timeout = idle_timeout
        self.ack = ack
        self.wait = wait
        #: The start's report: host name and addresses.
        self.start_text = ""
        #: The signal that ended the last ``records()``, or None.
        self.signal: Optional[int] = None
        #: Frames that ``records()`` skipped because the read rejected them.
        self.rejected_frames = 0
        #: The last such rejection.
        self.last_error: Optional[QuarnError] = None
        self._lock = threading.RLock()
        self._running = False
        self._stopping = False
        self._closed = False
        self._readers = 0
        self._window: Optional[int] = None
        self._added_filters: List[int] = []
        self._record = native.DataRecord()
        self._text = native.text_buffer()
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)

    @classmethod
    def udp(cls, port: int = 5001, **options: Any) -> "Service":
        """A UDP service (see the class for the options)."""
        return cls(port, Protocol.UDP, **options)

    @classmethod
    def tcp(cls, port: int = 5001, **options: Any) -> "Service":
        """A TCP service (see the class for the options)."""
        return cls(port, Protocol.TCP, **options)

    # ---- start and stop --------------------------------------------------

    @property
    def running(self) -> bool:
        return self._running

    def start(self) -> str:
        """Starts the service; returns the report of the host's name and addresses."""
        global _running
        if self._closed:
            raise ValueError("the service is closed")
        lib = native.library()
        with _services, self._lock:
            if self._running:
                raise QuarnError("start_gprs_server", "this service runs already")
            if _running is not None:
                raise QuarnError("start_gprs_server",
                                 "another service runs; the library holds one per process")
            lib.SelectProtocol(self.protocol)
            lib.SetWorkMode(self._work_mode())
            lib.SetCustomIP(network_order(self.bind) if self.bind else 0)
            for address in self.filters:
                value = network_order(address)
                if lib.FindFilterIP(value) == -1 and lib.AddFilterIP(value) == 0:
                    self._added_filters.append(value)
            if self.idle_timeout is not None:
                lib.SetIdleTimeout(self.idle_timeout)
            if self.wait == "window" and self._window is None:
                self._window = lib.create_message_window()
                if not self._window:
                    raise QuarnError("create_message_window", "no message window")
            text = native.text_buffer()
            result = lib.start_gprs_server(self._window, MSG_FRAME, self.port, text)
            if result != 0:
                self._restore_settings(lib)
                raise QuarnError.from_buffer("start_gprs_server", text.value, result)
            self._drain_wake()
            self._running, self._stopping, _running = True, False, self
            self.start_text = trim(native.decode(text.value))
            return self.start_text

    def stop(self) -> Optional[str]:
        """Stops the service (from any thread); returns the library's stop
        text, or None when it was not running. A ``records()`` loop on
        another thread ends at once."""
        global _running
        self._stopping = True
        self._wake()
        with _services, self._lock:
            if not self._running:
                return None
            lib = native.library()
            text = native.text_buffer()
            result = lib.stop_gprs_server(text)
            self._running = False
            _running = None
            self._restore_settings(lib)
            if result != 0:
                raise QuarnError.from_buffer("stop_gprs_server", text.value, result)
            return trim(native.decode(text.value))

    def close(self) -> None:
        """Stops the service and releases its message window and wake-up socket."""
        self.stop()
        with self._lock:
            self._closed = True
            if self._readers == 0:
                self._release()

    def __enter__(self) -> "Service":
        """Starts the service unless it runs already; the block's end closes it."""
        if not self._running:
            self.start()
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # ---- reading ---------------------------------------------------------

    def records(self, timeout: Optional[float] = None, *,
                signals: Sequence[int] = STOP_SIGNALS) -> Iterator[Record]:
        """Records as they come, until ``stop()``, one of ``signals`` (on the
        main thread only; a second one goes to the handler that was there
        before), or ``timeout`` seconds in all.

        A frame that the read rejects is skipped (counted in
        ``rejected_frames``, kept in ``last_error``): it is the sender's
        fault. A failed receive raises ``ReceiveError``; a handler's
        exception is raised again here.
        """
        deadline = None if timeout is None else time.monotonic() + timeout
        self.signal = None
        self._enter_reader()
        try:
            with self._catching(signals):
                while True:
                    record = self._next(deadline, skip_rejected=True)
                    if record is None:
                        return
                    yield record
        finally:
            self._leave_reader()

    def read(self, timeout: Optional[float] = None) -> Optional[Record]:
        """The next record, or None when ``timeout`` seconds pass first (0:
        only look) or the service stops. A rejected frame raises ``FrameError``."""
        deadline = None if timeout is None else time.monotonic() + timeout
        self._enter_reader()
        try:
            return self._next(deadline, skip_rejected=False)
        finally:
            self._leave_reader()

    # ---- users -----------------------------------------------------------

    def users(self) -> List[User]:
        """The users online, in table order."""
        lib = native.library()
        entry = native.UserInfo()
        found = []
        with self._lock:
            for index in range(lib.get_max_user_amount()):
                if lib.get_user_at(index, ctypes.byref(entry)) == 0 and entry.online:
                    found.append(User.from_native(entry))
        return found

    def user(self, user_id: str) -> Optional[User]:
        """The first table entry with that id, online or not, or None."""
        entry = native.UserInfo()
        with self._lock:
            found = native.library().get_user_info(_id(user_id), ctypes.byref(entry))
        return User.from_native(entry) if found == 0 else None

    def add_user(self, user: User) -> None:
        """Puts a user into the table by hand (online), for commands to reach it."""
        with self._lock:
            if native.library().AddOneUser(ctypes.byref(user.to_native())) != 0:
                raise QuarnError("AddOneUser", "the user table is full")

    def delete_user(self, user_id: str) -> None:
        """Takes an online user off the table; nothing is sent."""
        with self._lock:
            if native.library().delete_one_user(_id(user_id), 0) != 0:
                raise QuarnError("delete_one_user", f"{user_id} is not online")

    def delete_all_users(self) -> None:
        """Clears the whole table; nothing is sent."""
        with self._lock:
            native.library().DeleteAllUser()

    # ---- commands ----------------------------------------------------------

    def send(self, user_id: str, data: bytes) -> None:
        """Sends 1 to 1024 bytes of data to an online user."""
        if not 0 < len(data) <= FRAME_MAX_DATA:
            raise ValueError(f"data of 1 to {FRAME_MAX_DATA} bytes, not {len(data)}")
        with self._lock:
            if native.library().do_send_user_data(_id(user_id), data, len(data), 0) != 0:
                raise QuarnError("do_send_user_data", f"{user_id} is not online, or the send "
                                 "failed")

    def send_to(self, addr: Union[str, int], port: int, user_id: str, data: bytes) -> None:
        """Sends 0 to 1024 bytes of data to an address (dotted text, or a
        number in host byte order) and port (UDP; over TCP to the
        connection that carries the id)."""
        if len(data) > FRAME_MAX_DATA:
            raise ValueError(f"data of at most {FRAME_MAX_DATA} bytes, not {len(data)}")
        with self._lock:
            if native.library().send_data(address_number(addr), port, _id(user_id), data,
                                          len(data)) != 0:
                raise QuarnError("send_data", "not sent")

    def send_command(self, user_id: str, command: Union[Command, int]) -> None:
        """Sends a command frame to an online user."""
        with self._lock:
            user = self.user(user_id)
            if user is None or not user.online:
                raise QuarnError("send_cmd", f"{user_id} is not online")
            if native.library().send_cmd(address_number(user.addr), user.port, _id(user_id),
                                         int(command)) != 0:
                raise QuarnError("send_cmd", "not sent")

    def close_user(self, user_id: str, *, tell: bool = False) -> str:
        """Takes an online user off the table (with ``tell`` a logout answer
        is sent first); returns the library's line about it."""
        name = "do_close_one_user2" if tell else "do_close_one_user"
        text = native.text_buffer()
        with self._lock:
            if getattr(native.library(), name)(_id(user_id), text) != 0:
                raise QuarnError(name, f"{user_id} is not online")
        return trim(native.decode(text.value))

    def close_all_users(self, *, tell: bool = False) -> str:
        """Takes every online user off the table (with ``tell`` each gets a
        logout answer and its TCP connection is closed); returns the line
        about the last one, or "" when none was online."""
        text = native.text_buffer()
        with self._lock:
            getattr(native.library(), "do_close_all_user2" if tell else "do_close_all_user")(text)
        return trim(native.decode(text.value))

    def disconnect_ppp_link(self, user_id: str) -> None:
        """Asks an online user to drop its link. The library reports nothing
        (its result is always -1), so neither does this."""
        self._control("do_disconnect_ppp_link", user_id)

    def stop_sending(self, user_id: str) -> None:
        self._control("do_stop_send_data", user_id)

    def start_sending(self, user_id: str) -> None:
        self._control("do_start_send_data", user_id)

    def flush_cache(self, user_id: str) -> None:
        self._control("do_flush_cache_data", user_id)

    # ---- parameters --------------------------------------------------------

    def read_params(self, user_id: str) -> None:
        """Asks an online user for its parameters. The reply comes as a record
        of type ``PARAM_READ_REPLY``; take the values with ``params()`` or
        ``param()`` before reading on (the next reply replaces them)."""
        with self._lock:
            if native.library().do_read_param(_id(user_id), 0, 0) != 0:
                raise QuarnError("do_read_param", f"{user_id} is not online, or the send failed")

    @overload
    def update_params(self, user_id: str, values: Mapping[Any, params.Value]) -> None: ...

    @overload
    def update_params(self, user_id: str,
                      values: Iterable[Tuple[params.ParamKey, params.Value]]) -> None: ...

    def update_params(self, user_id: str, values: Any) -> None:
        """Sends parameters to an online user in one update, in the given
        order: a mapping, or (key, value) pairs where an id may repeat. Keys
        are ids, ``ParamId``s or names; values as ``param()`` gives them."""
        lib = native.library()
        pairs = values.items() if isinstance(values, Mapping) else values
        with self._lock:
            lib.ClearParam()
            for key, value in pairs:
                pid = params.param_id(key)
                if not params.settable(pid):
                    raise ValueError(f"parameter {pid.name} only comes from terminals")
                raw = params.encode(pid, value)
                error = ctypes.c_int32(0)
                if lib.SetParam(pid, raw, len(raw), ctypes.byref(error)) != 0:
                    why = "size refused" if error.value == -1 else "value refused or frame full"
                    raise QuarnError("SetParam", f"parameter {pid.name}: {why}")
            if lib.do_update_param(_id(user_id), 0) != 0:
                raise QuarnError("do_update_param", f"{user_id} is not online, or the send "
                                 "failed")

    def change_channel_levels(self, user_id: str, level1: int, level2: int, level3: int,
                              level4: int) -> None:
        """Sends the four channel control levels (low 8 bits each) to an online user."""
        with self._lock:
            if native.library().do_change_chlctrllevel_mem(_id(user_id), level1, level2, level3,
                                                           level4, 0) != 0:
                raise QuarnError("do_change_chlctrllevel_mem", f"{user_id} is not online, or "
                                 "the send failed")

    def param(self, key: params.ParamKey) -> params.Value:
        """One value of the last parameter reply (empty or 0 when it lacked it)."""
        pid = params.param_id(key)
        size = ctypes.c_int32(params.buffer_size(pid))
        buffer = ctypes.create_string_buffer(size.value)
        with self._lock:
            if native.library().GetParam(pid, buffer, ctypes.byref(size)) != 0:
                raise QuarnError("GetParam", f"parameter {pid.name} not read")
        return params.decode(pid, buffer.raw[:size.value])

    def params(self) -> Dict[params.ParamId, params.Value]:
        """The values the last parameter reply carried, by id.

        The library clears its store before each reply, so a parameter the
        reply lacked reads as empty or 0 and is left out (a 0 the terminal
        sent reads the same and is left out too: ``param()`` reads any one).
        ``USER_ID`` is left out as well: the library writes the replying
        user's id there, whatever the reply held (``Record.user_id``).
        """
        found = {}
        for pid in params.ParamId:
            if pid == params.ParamId.USER_ID:
                continue
            value = self.param(pid)
            if params.carried(pid, value):
                found[pid] = value
        return found

    # ---- handlers and the rest --------------------------------------------

    @staticmethod
    def set_handler(event: Union[Event, str], handler: Optional[Callable[..., None]]) -> None:
        """Puts a Python callable into an event slot (None: the library's
        default again). Slots are process-wide: see ``quarn_dll.handlers``."""
        handlers.set_handler(Event[event.upper()] if isinstance(event, str) else event, handler)

    def server_name(self) -> str:
        """The local host name."""
        name, text = native.text_buffer(256), native.text_buffer()
        with self._lock:
            if native.library().get_server_name(name, len(name), text) != 0:
                raise QuarnError.from_buffer("get_server_name", text.value)
        return native.decode(name.value)

    # ---- inside --------------------------------------------------------------

    def _work_mode(self) -> WorkMode:
        if self.wait == "window":
            return WorkMode.MESSAGE
        # A UDP read in the blocking mode would wait inside the library;
        # over TCP the blocking mode reads return at once when nothing waits
        # (its non-blocking mode would wait inside the library instead).
        return WorkMode.NONBLOCKING if self.protocol == Protocol.UDP else WorkMode.BLOCKING

    def _restore_settings(self, lib: Any) -> None:
        for value in self._added_filters:
            lib.DelFilterIP(value)
        self._added_filters.clear()
        if self.idle_timeout is not None:
            lib.SetIdleTimeout(0)

    def _control(self, name: str, user_id: str) -> None:
        with self._lock:
            getattr(native.library(), name)(_id(user_id), 0)

    def _next(self, deadline: Optional[float], skip_rejected: bool) -> Optional[Record]:
        while not (self._stopping or self.signal is not None or not self._running):
            got = self._take(skip_rejected)
            if isinstance(got, Record):
                return got
            if got is _AGAIN:
                continue
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return None
            self._wait(left)
        return None

    def _take(self, skip_rejected: bool) -> object:
        """One read: a Record, _AGAIN, or None when nothing waited."""
        lib = native.library()
        with self._lock:
            if not self._running:
                return None
            if self._window is not None:
                message = ctypes.c_uint32()
                wparam, lparam = ctypes.c_size_t(), ctypes.c_ssize_t()
                got = lib.get_window_message(self._window, ctypes.byref(message),
                                             ctypes.byref(wparam), ctypes.byref(lparam), 0)
                if got < 0:
                    raise QuarnError("get_window_message", "the message window failed", got)
                if got == 0:
                    return None
                if message.value != MSG_FRAME:
                    return _AGAIN
            result = lib.do_read_proc(ctypes.byref(self._record), self._text, int(self.ack))
            record = Record.from_native(self._record) if result == 0 else None
            raw = self._text.value if result != 0 else b""
        handlers.raise_failure()
        if record is None:
            text = trim(native.decode(raw))
            if text.startswith("Error occurred during read"):
                error: QuarnError = ReceiveError("do_read_proc", text, result)
                if error.code == _WOULD_BLOCK:
                    return None
                reset = error.code == _CONN_RESET and self.protocol == Protocol.UDP
            else:
                error, reset = FrameError("do_read_proc", text or "frame rejected", result), False
            if skip_rejected and (isinstance(error, FrameError) or reset):
                self.rejected_frames += 1
                self.last_error = error
                return _AGAIN
            raise error
        if record.type == RecordType.NONE:
            return _AGAIN if self._window is not None else None
        return record

    def _wait(self, timeout: Optional[float]) -> None:
        sources: List[Any] = [self._wake_r]
        if self._window is not None:
            sources.append(native.library().message_window_fd(self._window))
        elif timeout is None or timeout > POLL_INTERVAL:
            timeout = POLL_INTERVAL
        ready, _, _ = select.select(sources, [], [], timeout)
        if self._wake_r in ready:
            self._drain_wake()

    def _wake(self) -> None:
        with contextlib.suppress(OSError):
            self._wake_w.send(b"\0")

    def _drain_wake(self) -> None:
        with contextlib.suppress(OSError):
            while self._wake_r.recv(64):
                pass

    @contextlib.contextmanager
    def _catching(self, signals: Sequence[int]) -> Iterator[None]:
        previous: Dict[int, Any] = {}

        def caught(signum: int, _frame: Any) -> None:
            self.signal = signum
            signal.signal(signum, previous[signum])
            self._wake()

        if threading.current_thread() is threading.main_thread():
            for s in signals:
                previous[s] = signal.signal(s, caught)
        try:
            yield
        finally:
            for s, h in previous.items():
                signal.signal(s, h if h is not None else signal.SIG_DFL)

    def _enter_reader(self) -> None:
        with self._lock:
            if self._closed:
                raise ValueError("the service is closed")
            self._readers += 1

    def _leave_reader(self) -> None:
        with self._lock:
            self._readers -= 1
            if self._closed and self._readers == 0:
                self._release()

    def _release(self) -> None:
        if self._window is not None:
            native.library().destroy_message_window(self._window)
            self._window = None
        self._wake_r.close()
        self._wake_w.close()


def _id(user_id: str) -> bytes:
    return user_id.encode("ascii")
