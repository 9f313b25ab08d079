#!/usr/bin/env python3
"""A Python host of quarn_dll: the UDP service, records through the
binding's iterator (one read per waiting frame), ended by a count, a time
limit, Ctrl-C or SIGTERM.

    python3 python_host.py PORT [FRAMES [SECONDS]]

Prints one line per record and stops after FRAMES records (default 10) or
after SECONDS seconds (default 30). Exit status: 0 all frames taken, 2 the
time ran out first (or a signal came), 1 an error (a bad argument among them).

Needs the binding (pip install bindings/python) and the library: set
QUARN_DLL_PATH to build/linux/libquarn_dll.so, for example.
"""

import sys

from quarn_dll import QuarnError, RecordType, Service

NAMES = {
    RecordType.LOGON: "logon",
    RecordType.LOGOUT: "logout",
    RecordType.INVALID_CMD: "invalid-command",
    RecordType.DATA_REPLY: "data-reply",
    RecordType.DATA_NOT_ONLINE: "data-not-online",
    RecordType.DATA: "data",
    RecordType.PARAM_READ_REPLY: "param-read-reply",
    RecordType.PARAM_UPDATE_REPLY: "param-update-reply",
    RecordType.NOTICE: "notice",
}


def number_arg(name, text, low, high):
    """A whole number from low to high, or None after saying what is wrong."""
    if text.isdigit() and low <= int(text) <= high:
        return int(text)
    print(f"{name} must be a number from {low} to {high}, not '{text}'", file=sys.stderr)
    return None


def main(argv):
    if not 2 <= len(argv) <= 4:
        print(f"usage: {argv[0]} PORT [FRAMES [SECONDS]]", file=sys.stderr)
        return 1
    port = number_arg("PORT", argv[1], 1, 65535)
    frames = number_arg("FRAMES", argv[2], 1, 1000000) if len(argv) > 2 else 10
    seconds = number_arg("SECONDS", argv[3], 1, 86400) if len(argv) > 3 else 30
    if port is None or frames is None or seconds is None:
        return 1
    taken = 0
    # ack on: the library acknowledges data frames to the terminal.
    svc = Service.udp(port, ack=True)
    try:
        print("started:", svc.start())
    except QuarnError as e:
        print("start failed:", e.text)
        return 1
    with svc:
        print(f"listening on port {port}", flush=True)
        for rec in svc.records(timeout=seconds):
            line = f"{NAMES.get(rec.type, 'other')} {rec.user_id}"
            if rec.type in (RecordType.DATA, RecordType.DATA_NOT_ONLINE):
                line += f" {len(rec.data)} bytes:" + "".join(f" {b:02X}" for b in rec.data)
            print(line, flush=True)
            taken += 1
            if taken == frames:
                break
        if taken < frames:
            print(f"time is up after {taken} of {frames} frames")
        print("stopped:", svc.stop())
    return 0 if taken == frames else 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
