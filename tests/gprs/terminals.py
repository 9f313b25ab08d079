#!/usr/bin/python3
"""Simulated terminals for the GPRS test bed, run inside a terminal namespace.

  terminals.py tcp-swarm --server A --port P --addrs A1,A2,... --first-id N
                         --frames K --interval MS
      One TCP terminal per address: logs on, sends K numbered data frames
      ("ID:SEQ"), waits for their acknowledgements, closes. One JSON line per
      terminal, then {"done": ...}.

  terminals.py udp-fleet --server A --port P --addrs A1,A2,... --first-id N
      One UDP terminal per address, until end of input: logs on, retrying
      every 3 s until the centre answers 0x81 (all of them at once at the
      start); once online it sends a data frame every 3 s (each at a phase
      of its own), and goes back to logging on when the centre answers
      0x83 (not online) or two of them go unacknowledged. Prints
      "online ID" at each logon answered and "offline ID" when it starts
      logging on again.

  terminals.py echo --port P
      In the centre's namespace: sends every datagram that comes to port P
      back to its sender. Prints "echo ready" once it listens.

  terminals.py probe --server A --port P --addr A --count N --interval MS --wait MS
      From address A: N numbered datagrams to the echo, one every MS, and
      what came back within the wait after the last: one JSON line with
      "sent", "back" and the round trips in ms ("rtt_ms", sorted).

  terminals.py one --proto udp|tcp --server A --port P --addr A --id ID
      One terminal driven by lines on standard input: "logon", "data HEX",
      "rebind" (UDP: a new socket, so a new source port), "quit". Prints
      "port N" for its source port, "recv TYPE HEX PORT" for each frame that
      arrives (PORT: the local port it came to), "closed" when the centre
      closes a TCP connection.
"""
import argparse
import asyncio
import ipaddress
import json
import random
import socket
import statistics
import sys
import threading
import time

START = 0x7B
LOGON, DATA = 0x01, 0x09
LOGON_ACK, DISCONNECT, DATA_ACK = 0x81, 0x83, 0x85
LOGON_RETRY_S = 3.0
HEARTBEAT_S = 3.0


def header(ftype, uid, length=16):
    return bytes([START, ftype, length >> 8, length & 255]) + uid.encode().ljust(11, b"\0")[:11] + bytes([START])


def logon_frame(uid, addr, port):
    return (header(LOGON, uid, 22)[:15] + ipaddress.IPv4Address(addr).packed +
            port.to_bytes(2, "big") + bytes([START]))


def data_frame(uid, payload, tcp):
    if tcp:  # the payload between the 15-byte header and the end byte
        return header(DATA, uid, 16 + len(payload))[:15] + payload + bytes([START])
    return header(DATA, uid) + payload


def frame_type(frame):
    return frame[1] if len(frame) >= 16 and frame[0] == START else None


def frame_payload(frame, tcp):
    return frame[15:-1] if tcp else frame[16:]


class stream_cutter:
    """Cuts a TCP byte stream from the centre into frames."""

    def __init__(self):
        self.buf = b""

    def feed(self, data):
        self.buf += data
        frames = []
        while len(self.buf) >= 4:
            if self.buf[0] != START:
                self.buf = self.buf[1:]
                continue
            length = int.from_bytes(self.buf[2:4], "big")
            if length < 16:
                self.buf = self.buf[1:]
                continue
            if len(self.buf) < length:
                break
            frames.append(self.buf[:length])
            self.buf = self.buf[length:]
        return frames


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def ids(first, count):
    return [str(first + i) for i in range(count)]


# ---- tcp-swarm ---------------------------------------------------------------

async def tcp_terminal(a, addr, uid):
    out = {"id": uid, "addr": addr, "ok": False, "acks": 0}
    loop = asyncio.get_running_loop()
    t0 = loop.time()
    # Through loss the SYN or the logon may need retransmissions: generous bounds.
    reader, writer = await asyncio.wait_for(
        asyncio.open_connection(a.server, a.port, local_addr=(addr, 0)), 30)
    out["connect_ms"] = round((loop.time() - t0) * 1000)
    port = writer.get_extra_info("sockname")[1]
    cutter = stream_cutter()
    logon_answered = asyncio.Event()
    acked = asyncio.Event()
    sent_at, ack_ms = [], []

    async def receive():
        while True:
            data = await reader.read(4096)
            if not data:
                return
            for f in cutter.feed(data):
                if frame_type(f) == LOGON_ACK:
                    logon_answered.set()
                elif frame_type(f) == DATA_ACK:
                    out["acks"] += 1
                    if out["acks"] <= len(sent_at):
                        ack_ms.append(round((loop.time() - sent_at[out["acks"] - 1]) * 1000))
                    if out["acks"] == a.frames:
                        acked.set()

    rx = asyncio.create_task(receive())
    t1 = loop.time()
    writer.write(logon_frame(uid, addr, port))
    await asyncio.wait_for(logon_answered.wait(), 30)
    out["logon_ms"] = round((loop.time() - t1) * 1000)
    for seq in range(a.frames):
        sent_at.append(loop.time())
        writer.write(data_frame(uid, f"{uid}:{seq:04d}".encode(), tcp=True))
        await writer.drain()
        await asyncio.sleep(a.interval / 1000)
    try:
        await asyncio.wait_for(acked.wait(), 60)
        out["ok"] = True
    except asyncio.TimeoutError:
        pass
    out["ack_ms_max"] = max(ack_ms, default=None)
    writer.close()
    rx.cancel()
    return out


async def tcp_swarm(a):
    addrs = a.addrs.split(",")
    results = await asyncio.gather(*(tcp_terminal(a, addr, uid) for addr, uid in
                                     zip(addrs, ids(a.first_id, len(addrs)))),
                                   return_exceptions=True)
    for r in results:
        say(json.dumps(r if isinstance(r, dict) else {"ok": False, "error": repr(r)}))
    good = [r for r in results if isinstance(r, dict) and r["ok"]]
    logon = [r["logon_ms"] for r in good]
    say(json.dumps({"done": len(good), "of": len(results),
                    "logon_ms_p50": statistics.median(logon) if logon else None,
                    "logon_ms_max": max(logon, default=None)}))


# ---- udp-fleet ---------------------------------------------------------------

class udp_terminal(asyncio.DatagramProtocol):
    def __init__(self, a, addr, uid):
        self.a, self.addr, self.uid = a, addr, uid
        self.online = False
        self.unanswered = 0
        self.transport = None
        self.next_logon = 0.0  # at once
        self.next_data = 0.0

    def connection_made(self, transport):
        self.transport = transport

    def send(self, frame):
        self.transport.sendto(frame, (self.a.server, self.a.port))

    def datagram_received(self, data, _addr):
        t = frame_type(data)
        if t == LOGON_ACK and not self.online:
            self.online = True
            self.unanswered = 0
            # Each terminal's data at a phase of its own, not in step with
            # the logon answers.
            self.next_data = asyncio.get_running_loop().time() + random.uniform(0, HEARTBEAT_S)
            say(f"online {self.uid}")
        elif t == DATA_ACK:
            self.unanswered = 0
        elif t == DISCONNECT and self.online:
            self.go_offline()

    def error_received(self, _exc):  # the centre's port closed: ICMP
        pass

    def go_offline(self):
        self.online = False
        self.next_logon = 0.0
        say(f"offline {self.uid}")

    async def run(self):
        """Logon retries every 3 s while offline; a data frame every 3 s while
        online, two of them unanswered meaning the centre is gone."""
        loop = asyncio.get_running_loop()
        while True:
            now = loop.time()
            if not self.online and now >= self.next_logon:
                port = self.transport.get_extra_info("sockname")[1]
                self.send(logon_frame(self.uid, self.addr, port))
                self.next_logon = now + LOGON_RETRY_S
            elif self.online and now >= self.next_data:
                if self.unanswered >= 2:
                    self.go_offline()
                    continue
                self.unanswered += 1
                self.send(data_frame(self.uid, b"hb", tcp=False))
                self.next_data = now + HEARTBEAT_S
            await asyncio.sleep(0.1)


async def udp_fleet(a):
    loop = asyncio.get_running_loop()
    addrs = a.addrs.split(",")
    tasks = []
    for addr, uid in zip(addrs, ids(a.first_id, len(addrs))):
        _, term = await loop.create_datagram_endpoint(
            lambda addr=addr, uid=uid: udp_terminal(a, addr, uid), local_addr=(addr, 0))
        tasks.append(asyncio.create_task(term.run()))
    say(f"started {len(tasks)}")
    # Until end of input.
    await loop.run_in_executor(None, sys.stdin.read)
    for t in tasks:
        t.cancel()


# ---- echo and probe: the bed measures its own links -------------------------

def echo(a):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("0.0.0.0", a.port))
    say("echo ready")
    while True:
        data, peer = sock.recvfrom(2048)
        sock.sendto(data, peer)


def probe(a):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((a.addr, 0))
    sent_at, rtt = {}, []
    back = set()

    def receive():
        while True:
            try:
                data = sock.recv(64)
            except OSError:
                return
            seq = int.from_bytes(data[:4], "big")
            if seq in sent_at and seq not in back:
                back.add(seq)
                rtt.append(round((time.monotonic() - sent_at[seq]) * 1000, 1))

    threading.Thread(target=receive, daemon=True).start()
    for seq in range(a.count):
        sent_at[seq] = time.monotonic()
        sock.sendto(seq.to_bytes(4, "big"), (a.server, a.port))
        time.sleep(a.interval / 1000)
    time.sleep(a.wait / 1000)
    say(json.dumps({"sent": a.count, "back": len(back), "rtt_ms": sorted(rtt)}))
    sock.close()


# ---- one ---------------------------------------------------------------------

class one_terminal:
    def __init__(self, a):
        self.a = a
        self.tcp = a.proto == "tcp"
        self.sock = None
        self.open_socket()

    def open_socket(self):
        if self.tcp:
            self.sock = socket.create_connection((self.a.server, self.a.port), timeout=30,
                                                 source_address=(self.a.addr, 0))
            self.sock.settimeout(None)
        else:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.sock.bind((self.a.addr, 0))
        say(f"port {self.sock.getsockname()[1]}")
        threading.Thread(target=self.receive, args=(self.sock,), daemon=True).start()

    def receive(self, sock):
        port = sock.getsockname()[1]
        cutter = stream_cutter()
        while True:
            try:
                data = sock.recv(4096) if self.tcp else sock.recvfrom(4096)[0]
            except OSError:
                return
            if self.tcp and not data:
                say("closed")
                return
            for f in cutter.feed(data) if self.tcp else [data]:
                if frame_type(f) is not None:
                    say(f"recv {f[1]:02x} {frame_payload(f, self.tcp).hex() or '-'} {port}")

    def send(self, frame):
        if self.tcp:
            self.sock.sendall(frame)
        else:
            self.sock.sendto(frame, (self.a.server, self.a.port))

    def command(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == "logon":
            self.send(logon_frame(self.a.id, self.a.addr, self.sock.getsockname()[1]))
        elif words[0] == "data":
            self.send(data_frame(self.a.id, bytes.fromhex(words[1]), self.tcp))
        elif words[0] == "rebind" and not self.tcp:
            # As a NAT that maps the terminal to a new port: the old one is gone.
            self.sock.close()
            self.open_socket()
        elif words[0] == "quit":
            return False
        return True


def one(a):
    t = one_terminal(a)
    for line in sys.stdin:
        if not t.command(line):
            break


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["tcp-swarm", "udp-fleet", "one", "echo", "probe"])
    p.add_argument("--server")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--addrs")
    p.add_argument("--first-id", type=int, default=13900000001)
    p.add_argument("--frames", type=int, default=10)
    p.add_argument("--interval", type=int, default=200)
    p.add_argument("--proto", choices=["udp", "tcp"], default="udp")
    p.add_argument("--addr")
    p.add_argument("--id")
    p.add_argument("--count", type=int, default=100)
    p.add_argument("--wait", type=int, default=3000)
    a = p.parse_args()
    if a.mode == "tcp-swarm":
        asyncio.run(tcp_swarm(a))
    elif a.mode == "udp-fleet":
        asyncio.run(udp_fleet(a))
    elif a.mode == "echo":
        echo(a)
    elif a.mode == "probe":
        probe(a)
    else:
        one(a)


if __name__ == "__main__":
    main()
