#!/usr/bin/env python3
"""TCP terminals for the store's durability test, and its check.

  store_terminals.py run PORT COUNT FIRST_ID OUT   terminals that log on and
      send numbered data frames ("<id> <n>"), at most 4 unacknowledged each,
      until the centre's connections end (or 60 s pass); OUT gets one line
      "<id> <acks>" per terminal, and OUT.progress the acks so far, each 0.2 s.
  store_terminals.py check DB OUT   every frame a terminal saw acknowledged
      (its first <acks>, since acknowledgements come in order and carry no
      number) is in the store exactly once; no frame is there twice.
"""
import selectors
import socket
import sqlite3
import struct
import sys
import time

WINDOW = 4


def header(kind, ident, length):
    return bytes([0x7B, kind]) + struct.pack(">H", length) + ident.encode().ljust(11, b"\0")


def logon(ident):
    return header(0x01, ident, 22) + struct.pack(">HHH", 0x7F00, 0x0001, 0) + b"\x7b"


def data(ident, payload):
    return header(0x09, ident, 16 + len(payload)) + payload + b"\x7b"


class Terminal:
    def __init__(self, ident, port):
        self.ident, self.sent, self.acks, self.on, self.buf = ident, 0, 0, False, b""
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setblocking(False)
        self.sock.sendall(logon(ident))

    def fill(self):
        while self.on and self.sent - self.acks < WINDOW:
            self.sent += 1
            try:
                self.sock.send(data(self.ident, f"{self.ident} {self.sent}".encode()))
            except OSError:
                return False
        return True

    def readable(self):
        try:
            chunk = self.sock.recv(65536)
        except BlockingIOError:
            return True
        except OSError:
            return False
        if not chunk:
            return False
        self.buf += chunk
        while len(self.buf) >= 16:
            kind = self.buf[1]
            self.buf = self.buf[16:]
            if kind == 0x81:
                self.on = True
            elif kind == 0x85:
                self.acks += 1
        return self.fill()


def run(port, count, first, out):
    sel = selectors.DefaultSelector()
    terms = [Terminal(str(int(first) + i), int(port)) for i in range(int(count))]
    for t in terms:
        sel.register(t.sock, selectors.EVENT_READ, t)
    live, deadline, last = len(terms), time.monotonic() + 60, 0.0
    while live and time.monotonic() < deadline:
        for key, _ in sel.select(0.2):
            t = key.data
            if not t.readable():
                sel.unregister(t.sock)
                t.sock.close()
                live -= 1
        if time.monotonic() - last > 0.2:
            last = time.monotonic()
            with open(out + ".progress", "w") as f:
                f.write(f"{sum(t.acks for t in terms)}\n")
    with open(out, "w") as f:
        for t in terms:
            f.write(f"{t.ident} {t.acks}\n")


def check(db, out):
    acked = {}
    for line in open(out):
        ident, n = line.split()
        acked[ident] = int(n)
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    seen = {}
    for user, payload in con.execute("SELECT user_id, payload FROM records WHERE type = 9"):
        seen[bytes(payload)] = seen.get(bytes(payload), 0) + 1
    twice = [p for p, n in seen.items() if n > 1]
    missing = [f"{i} {n}" for i, k in acked.items() for n in range(1, k + 1)
               if seen.get(f"{i} {n}".encode(), 0) != 1]
    total = sum(acked.values())
    print(f"acknowledged {total}, stored {sum(seen.values())}, "
          f"acknowledged but not stored {len(missing)}, stored twice {len(twice)}")
    if missing:
        print("first missing:", missing[:5])
    if twice:
        print("first twice:", twice[:5])
    return 0 if total > 0 and not missing and not twice else 1


if __name__ == "__main__":
    if sys.argv[1] == "run":
        run(*sys.argv[2:6])
    else:
        sys.exit(check(*sys.argv[2:4]))
