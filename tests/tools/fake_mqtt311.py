#!/usr/bin/env python3
# A broker that speaks MQTT 3.1.1 only, for quarn-dsc's fallback: an MQTT 5
# CONNECT is refused as a 3.1.1 broker refuses it (a 3.1.1 CONNACK,
# "unacceptable protocol version"), or with "close" the connection is
# closed without a CONNACK (as some clustered brokers do); a 3.1.1 one is
# accepted, its PUBLISHes at QoS 1 acknowledged (so that the centre's stop
# does not wait for them), and the protocol level of each CONNECT is
# printed. Ends after the accepted connection closes, or after 20 s.
# Usage: fake_mqtt311.py PORTFILE [refuse|close]  (writes the port it listens on)
import socket
import sys

mode = sys.argv[2] if len(sys.argv) > 2 else "refuse"

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
server.settimeout(20)
with open(sys.argv[1], "w") as f:
    f.write(str(server.getsockname()[1]))


def take_packet(buf):
    """The first whole packet of buf as (first byte, body, rest); None while
    it has not all come."""
    n, shift = 0, 0
    for i in range(1, min(len(buf), 5)):
        n |= (buf[i] & 0x7F) << shift
        shift += 7
        if not buf[i] & 0x80:
            end = i + 1 + n
            return (buf[0], buf[i + 1:end], buf[end:]) if len(buf) >= end else None
    return None


for _ in range(6):
    conn, _ = server.accept()
    conn.settimeout(20)
    stream = b""
    while take_packet(stream) is None:
        more = conn.recv(4096)
        if not more:
            break
        stream += more
    if take_packet(stream) is None:  # closed before its CONNECT
        conn.close()
        continue
    _, connect, stream = take_packet(stream)
    level = connect[6]  # after the name's length and "MQTT"
    print("connect level", level, flush=True)
    if level == 5:
        if mode == "refuse":
            conn.sendall(bytes([0x20, 0x02, 0x00, 0x01]))
        conn.close()
        continue
    conn.sendall(bytes([0x20, 0x02, 0x00, 0x00]))
    try:
        while True:
            packet = take_packet(stream)
            if packet is None:
                more = conn.recv(4096)
                if not more:
                    break
                stream += more
                continue
            first, body, stream = packet
            if first & 0xF0 == 0x30 and (first >> 1) & 3 == 1:  # PUBLISH at QoS 1
                topic_len = (body[0] << 8) | body[1]
                conn.sendall(bytes([0x40, 0x02]) + body[2 + topic_len:4 + topic_len])
    except OSError:
        pass
    break
