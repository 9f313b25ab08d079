#!/usr/bin/env python3
# A broker that speaks MQTT 3.1.1 only, for quarn-dsc's fallback: an MQTT 5
# CONNECT is refused as a 3.1.1 broker refuses it (a 3.1.1 CONNACK,
# "unacceptable protocol version"), or with "close" the connection is
# closed without a CONNACK (as some clustered brokers do); a 3.1.1 one is
# accepted, and the protocol level of each CONNECT is printed. Ends after
# the accepted connection closes, or after 20 s.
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
for _ in range(6):
    conn, _ = server.accept()
    data = conn.recv(4096)
    at = 1  # the remaining length: one to four bytes
    while data[at] & 0x80:
        at += 1
    level = data[at + 1 + 6]  # after the name's length and "MQTT"
    print("connect level", level, flush=True)
    if level == 5:
        if mode == "refuse":
            conn.sendall(bytes([0x20, 0x02, 0x00, 0x01]))
        conn.close()
        continue
    conn.sendall(bytes([0x20, 0x02, 0x00, 0x00]))
    conn.settimeout(20)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass
    break
