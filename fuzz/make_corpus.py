#!/usr/bin/env python3
"""Writes the seed corpus: a few valid inputs per target under corpus/<target>/.
Run from anywhere; the files are committed, so this only reruns after a
change to the input formats of the targets."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
TABLED = b"13900000007"  # an id of the harness's full table
OTHER = b"13812345678"   # an id that is not in it


def header(ftype, uid, length=16):
    return bytes([0x7B, ftype]) + struct.pack(">H", length) + uid.ljust(11, b"\0")


def cmd(ftype, uid):
    return header(ftype, uid) + b"\x7B"


def logon(uid, extra=b""):
    body = struct.pack(">IH", 0x0A000001, 7000) + extra
    return header(0x01, uid, 16 + len(body)) + body + b"\x7B"


def udp_data(uid, payload):
    return cmd(0x09, uid)[:16] + payload


def entries_frame(ftype, uid, entries):
    body = b"".join(bytes([tag, len(v) + 2]) + v for tag, v in entries)
    return header(ftype, uid, 16 + len(body)) + body + b"\x7B"


REPLY = entries_frame(0x0B, TABLED, [
    (1, b"ABCDEFGH"), (6, b"13900000007"), (7, b"\x01\x02"), (11, b"\x01"), (13, b"\0\0\1\0"),
    (18, b"\x00\x25\x80\x03\x00\x00\x01"), (37, b"\x04"), (38, b"\x01\x02\x03\x04"),
    (112, b"apn.example"),
])


def datagrams(*frames, ack=False):
    return b"".join(struct.pack(">H", len(f) | (0x8000 if ack else 0)) + f for f in frames)


def segments(*parts):
    return b"".join(bytes([len(p)]) + p for p in parts)


def tcp_data(uid, payload):
    return header(0x09, uid, 16 + len(payload)) + payload + b"\x7B"


def stream(*parts, ack=False, close_after=(), hold_after=(), long=()):
    """Segments of one TCP stream: flag byte, length byte, bytes. close_after
    holds the indexes of segments after which the connection is renewed;
    for fuzz_tcp_queue, hold_after those after which nothing is read and
    long those whose length counts 16-byte units (padded with zeros)."""
    out = b""
    for i, p in enumerate(parts):
        flags = (1 if ack else 0) | (6 if i in close_after else 0) | (8 if i in hold_after else 0)
        if i in long:
            p += bytes(-len(p) % 16)
            out += bytes([flags | 0x10, len(p) // 16]) + p
        else:
            out += bytes([flags, len(p)]) + p
    return out


def pieces(frame, size):
    return [frame[i:i + size] for i in range(0, len(frame), size)]


def set_op(pid, value):
    return bytes([1, pid, len(value)]) + value


def get_op(pid, capacity):
    return bytes([2, pid, capacity])


APPLY = b"\x03"
LONGEST = tcp_data(TABLED, bytes(range(256)) * 4)  # 1040 bytes

corpus = {
    "fuzz_udp_read": {
        "logon": datagrams(logon(TABLED)),
        "logon_33": datagrams(logon(TABLED, bytes(11))),
        "logon_table_full": datagrams(logon(OTHER)),
        "logout_then_logon": datagrams(cmd(0x02, TABLED), logon(OTHER)),
        "data_ack": datagrams(udp_data(TABLED, b"hello"), ack=True),
        "data_not_online": datagrams(udp_data(OTHER, b"hello")),
        "data_1024": datagrams(udp_data(TABLED, bytes(range(256)) * 4)),
        "data_reply": datagrams(cmd(0x05, TABLED)),
        "invalid_cmd": datagrams(cmd(0x04, TABLED)),
        "unknown_type": datagrams(cmd(0x30, TABLED)),
        "param_reply": datagrams(REPLY),
        "param_update_reply": datagrams(cmd(0x0D, TABLED)),
        "notice": datagrams(cmd(0x13, TABLED)),
        "too_long": datagrams(udp_data(TABLED, bytes(1030))),
    },
    "fuzz_tcp_read": {
        "logon": stream(logon(TABLED)),
        "logon_data_ack": stream(logon(TABLED), tcp_data(TABLED, b"hello"), ack=True),
        "logon_then_close": stream(logon(TABLED), tcp_data(TABLED, b"x"), close_after=(0,)),
        "logon_table_full": stream(logon(OTHER), tcp_data(OTHER, b"not online")),
        "logout_in_stream": stream(logon(TABLED), cmd(0x02, TABLED), cmd(0x05, TABLED)),
        "two_frames_one_segment": stream(logon(TABLED) + tcp_data(TABLED, b"ab")),
        "data_1024": stream(logon(TABLED), *pieces(tcp_data(TABLED, bytes(range(256)) * 4), 200)),
        "junk_and_bad_header": stream(b"\x01\x02\x7B\x09\x04\xB0", cmd(0x04, TABLED),
                                      cmd(0x13, TABLED)),
        "param_reply": stream(*pieces(REPLY, 40)),
        "unknown_type": stream(logon(TABLED), cmd(0x30, TABLED), cmd(0x0D, TABLED)),
    },
    "fuzz_tcp_queue": {
        "logon_data_ack": stream(logon(TABLED), tcp_data(TABLED, b"hello"), ack=True),
        "logon_then_close": stream(logon(TABLED), tcp_data(TABLED, b"x"), close_after=(0,)),
        "logon_table_full": stream(logon(OTHER), tcp_data(OTHER, b"not online")),
        "logon_33": stream(logon(TABLED, bytes(11)), tcp_data(TABLED, b"x")),
        "logout_then_other": stream(logon(TABLED), cmd(0x02, TABLED), logon(OTHER),
                                    tcp_data(OTHER, b"room made")),
        "held_across_close": stream(logon(TABLED), tcp_data(TABLED, b"dropped") + logon(TABLED),
                                    tcp_data(TABLED, b"after"), close_after=(1,), hold_after=(1,)),
        "held_then_read": stream(logon(TABLED), tcp_data(TABLED, b"one"), tcp_data(TABLED, b"two"),
                                 hold_after=(0, 1)),
        # The second segment is longer than the room the first leaves.
        "long_segment": stream(LONGEST[:992], LONGEST[992:] + b"".join(
            tcp_data(TABLED, bytes([i]) * 100) for i in range(20)), long=(0, 1)),
        "data_1024": stream(logon(TABLED), *pieces(tcp_data(TABLED, bytes(range(256)) * 4), 200)),
        "reserved_id": stream(cmd(0x05, b"00000000000"), tcp_data(b"00000000000", b"x")),
        "bad_lengths": stream(header(0x01, TABLED, 25) + bytes(8) + b"\x7B",
                              header(0x13, TABLED, 20) + b"\0\0\0\0\x7B", cmd(0x13, TABLED)),
        "junk_and_short": stream(b"\x01\x02\x7B\x09\x04\xB0" + b"\x7B\x00\x00\x0A" + bytes(5)
                                 + b"\x7B" + bytes(8), cmd(0x04, TABLED)),
        "param_reply": stream(*pieces(REPLY, 40)),
        "unknown_type": stream(logon(TABLED), cmd(0x30, TABLED), cmd(0x0D, TABLED)),
    },
    "fuzz_extract_frame": {
        "one_frame": segments(cmd(0x01, TABLED)),
        "split_frame": segments(logon(TABLED)[:10], logon(TABLED)[10:]),
        "two_frames": segments(cmd(0x05, TABLED) + logon(OTHER)),
        "junk_then_frame": segments(b"\x01\x02\x7B\x00", cmd(0x02, TABLED)),
        "long_frame": segments(*[REPLY[i:i + 40] for i in range(0, len(REPLY), 40)]),
    },
    "fuzz_param_reply": {
        "reply": REPLY,
        "one_text": entries_frame(0x0B, TABLED, [(2, b"text")]),
        "empty": cmd(0x0B, TABLED),
        "short_datagram": REPLY[:30],
    },
    # One segment size byte, then what the centre sends.
    "fuzz_term_frames": {
        "logon_ack": b"\x00" + cmd(0x81, TABLED),
        "udp_data": b"\x00" + udp_data(TABLED, b"hello terminal"),
        "tcp_data_in_pieces": b"\x07" + tcp_data(TABLED, b"hello") + cmd(0x85, TABLED),
        "param_update": b"\x00" + entries_frame(0x8D, TABLED, [(1, b"QTERM01"), (7, b"\x13\x89")]),
        "chlctrllevel": b"\x05" + entries_frame(0x8E, TABLED, [(1, b"\x02"), (2, b"\x03")]),
        "junk_then_read": b"\x00" + b"\x01\x7B\x00" + cmd(0x8B, TABLED),
    },
    "fuzz_set_get_param": {
        "text_round_trip": set_op(1, b"ABCDEFGH") + APPLY + get_op(1, 9),
        "serial_line": set_op(18, b"9600-8-1-0-1") + APPLY + get_op(18, 32),
        "param_38": set_op(37, b"\x03") + set_op(38, b"\x01\x02\x03") + APPLY + get_op(38, 128),
        "numbers": set_op(7, b"\x01\x02") + set_op(13, b"\0\0\1\0") + APPLY + get_op(7, 2)
                   + get_op(13, 4) + b"\x00" + get_op(13, 3),
    },
}

# The targets are listed once, in fuzz/targets: every one has seeds here,
# and nothing here is seeds for a target that is not listed.
with open(os.path.join(HERE, "targets"), encoding="utf-8") as f:
    targets = [line.strip() for line in f if line.strip()]
if sorted(targets) != sorted(corpus):
    raise SystemExit("make_corpus.py: fuzz/targets lists %s; seeds are written for %s"
                     % (sorted(targets), sorted(corpus)))

for target in targets:
    files = corpus[target]
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
