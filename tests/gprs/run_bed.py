#!/usr/bin/python3
"""The library over GPRS-like links: one case of the test bed per run.

  run_bed.py CASE --tag TAG [--wine-prefix DIR] -- HOST_COMMAND...

CASE is one of tcp_delay_loss, idle_timeout, udp_rebind, udp_logon_storm.
HOST_COMMAND runs bed_host (for the Win32 build: wine .../bed_host.exe; a
wineserver of its own, with the prefix DIR, then runs inside the centre
namespace, since Wine's sockets are made by the wineserver). Exit status 0
passed, 1 failed, 77 skipped (no network namespaces here; under CI=true that
fails instead, with the reason).

Each case first measures the link it built (the echo and probe of
terminals.py) and fails when it is not what was configured: the round trip
within the delay and jitter set, the loss within a band of the share set, a
blackhole that drops everything. Caught so: bed.py's delay, loss or
blackhole turned into a no-op (udp_rebind, tcp_delay_loss, idle_timeout
fail), and an idle timeout that logs a TCP user out but keeps its
connection (the slot held, idle_timeout fails).
"""
import argparse
import itertools
import json
import math
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import bed as bedlib  # noqa: E402
from bed import CENTRE_ADDR  # noqa: E402

SKIPPED = 77
PORT = 5001
HERE = os.path.dirname(os.path.abspath(__file__))
TERMINALS = [sys.executable, os.path.join(HERE, "terminals.py")]
FIRST_ID = 13900000001
CASE_BOUND_S = 200  # below CTest's timeout for these tests (240 s)
ECHO_PORT = 5999  # the centre's echo, for the measurements of the links
# Waits and the slack of timing windows scale with the cores, as the other
# tests' do (tests/time_scale.h): 1 on 8 cores or more, ceil(8 / cores) below.
_CORES = len(os.sched_getaffinity(0))
SCALE = 1 if _CORES >= 8 else math.ceil(8 / _CORES)


class Failure(Exception):
    pass


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", flush=True)


class Proc:
    """A program in a namespace: its output lines, each with the time it came."""

    def __init__(self, name, argv, logdir, env=None):
        self.name = name
        self.err_path = os.path.join(logdir, f"{name}.err")
        self.err = open(self.err_path, "w")
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=self.err, text=True, bufsize=1, env=env)
        self.lines = []
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            with self.cv:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.cv.notify_all()
        with self.cv:
            self.lines.append((time.monotonic(), None))  # end of output
            self.cv.notify_all()

    def send(self, line):
        try:
            self.p.stdin.write(line + "\n")
            self.p.stdin.flush()
        except (BrokenPipeError, ValueError):
            raise Failure(f"{self.name} is gone")

    def wait(self, pred, timeout, since=0, what=None):
        """The first line from index since on that pred accepts: (index, time, line).
        The timeout scales with the cores (SCALE)."""
        timeout *= SCALE
        deadline = time.monotonic() + timeout
        with self.cv:
            i = since
            while True:
                while i < len(self.lines):
                    t, line = self.lines[i]
                    if line is None:
                        raise Failure(f"{self.name} ended while waiting for {what or 'a line'}")
                    if pred(line):
                        return i, t, line
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(f"{self.name}: no {what or 'line'} within {timeout:.1f} s")
                self.cv.wait(left)

    def wait_prefix(self, prefix, timeout, since=0):
        return self.wait(lambda l: l.startswith(prefix), timeout, since, repr(prefix))

    def snapshot(self):
        with self.cv:
            return [(t, l) for t, l in self.lines if l is not None]

    def close(self, timeout=20):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            return self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            raise Failure(f"{self.name} did not end within {timeout} s of its end of input")

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()
        self.err.close()


class Run:
    """One case: the bed, the centre's host programs and the terminals."""

    def __init__(self, a):
        self.a = a
        self.bed = bedlib.Bed(a.tag)
        self.procs = []
        self.echo = None
        self.probes = itertools.count(1)  # names the probes' logs, also from threads
        self.wine = os.path.basename(a.host[0]) == "wine"
        self.wineserver = False  # ours, in the centre namespace
        self.env = dict(os.environ)
        if self.wine:
            self.env["WINEPREFIX"] = a.wine_prefix

    def start(self, name, host, argv):
        p = Proc(name, self.bed.exec_argv(host, argv), self.bed.workdir, self.env)
        self.procs.append(p)
        return p

    def host(self, name, *args, port=PORT):
        if self.wine and not self.wineserver:
            self.wine_up()
        h = self.start(name, "centre", list(self.a.host) + ["--port", str(port)] + list(args))
        h.wait_prefix("ready", 90)
        return h

    def terminals(self, name, host, *args):
        return self.start(name, host, TERMINALS + list(args) + ["--server", CENTRE_ADDR])

    def wine_up(self):
        # Wine makes a program's sockets in its wineserver, so the centre
        # needs a wineserver inside its namespace: one of its own, with its
        # own prefix (made on first use), ended at teardown.
        os.makedirs(self.a.wine_prefix, exist_ok=True)
        fresh = not os.path.exists(os.path.join(self.a.wine_prefix, "system.reg"))
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, env=self.env)
        subprocess.run(self.bed.exec_argv("centre", ["wineserver", "-p"]), check=True, **quiet)
        self.wineserver = True
        subprocess.run(self.bed.exec_argv("centre", ["wineboot"] + (["-i"] if fresh else [])),
                       timeout=120, **quiet)

    def wine_down(self):
        if self.wineserver:
            subprocess.run(self.bed.exec_argv("centre", ["wineserver", "-k"]),
                           stdin=subprocess.DEVNULL, capture_output=True, env=self.env)
            subprocess.run(self.bed.exec_argv("centre", ["wineserver", "-w"]),
                           stdin=subprocess.DEVNULL, capture_output=True, env=self.env,
                           timeout=30)
            self.wineserver = False

    def show_logs(self):
        for p in self.procs:
            lines = p.snapshot()
            print(f"--- {p.name}: last lines of {len(lines)}")
            for _, l in lines[-15:]:
                print("   ", l)
            try:
                with open(p.err_path) as f:
                    err = f.read().strip()
                if err:
                    print(f"--- {p.name} stderr\n{err[-3000:]}")
            except OSError:
                pass

    def teardown(self):
        for p in self.procs:
            p.kill()
        self.wine_down()
        workdir = self.bed.workdir
        left = self.bed.down()
        stray = [pid for pid in os.listdir("/proc") if pid.isdigit() and workdir and
                 workdir.encode() in read_cmdline(pid)]
        return left + [f"process {pid}" for pid in stray]

    # ---- the bed measures its links ------------------------------------------

    def probe(self, ns, addr, count, wait_ms, interval_ms=5):
        """count datagrams from addr (in ns) to the centre's echo and back,
        waiting wait_ms after the last: {"sent", "back", "rtt_ms"}."""
        if not self.echo:
            self.echo = self.start("echo", "centre", TERMINALS + ["echo", "--port", str(ECHO_PORT)])
            self.echo.wait_prefix("echo ready", 10)
        p = self.start(f"probe-{next(self.probes)}-{addr}", ns, TERMINALS + [
            "probe", "--server", CENTRE_ADDR, "--port", str(ECHO_PORT), "--addr", addr,
            "--count", str(count), "--interval", str(interval_ms), "--wait", str(wait_ms)])
        line = p.wait_prefix("{", (count * interval_ms + wait_ms) / 1000 + 10)[2]
        p.close()
        return json.loads(line)

    def check_link(self, ns, addr, delay_ms=0, jitter_ms=0, loss_percent=0, count=400):
        """The link from addr to the centre is as built: each way delay_ms +-
        jitter_ms, loss_percent of the frames dropped each way. Round trips:
        none below 2 (delay - jitter), none beyond 2 (delay + jitter) and the
        slack of a loaded machine, and a spread of at least half the jitter
        (wirefilter keeps the frames in order, so a frame close behind one
        delayed long is delayed about as long: the round trips of probes 5 ms
        apart crowd towards the top of the range).
        Lost round trips within 4 standard deviations of what the share
        makes of count (and not none when a share is set)."""
        # Waiting for the slowest round trip and a second more.
        m = self.probe(ns, addr, count, 2 * (delay_ms + jitter_ms) + 1000 * SCALE)
        sent, back, rtt = m["sent"], m["back"], m["rtt_ms"]
        if not rtt:
            raise Failure(f"link {addr}: none of {sent} probes came back")
        p50 = statistics.median(rtt)
        slack = 100 * SCALE
        low, high = 2 * (delay_ms - jitter_ms), 2 * (delay_ms + jitter_ms)
        as_built = rtt[-1] <= high + slack and (not delay_ms or (
            rtt[0] >= low - 5 and rtt[-1] - rtt[0] >= jitter_ms / 2))  # the jitter: a spread
        if not as_built:
            raise Failure(f"link {addr}: round trips {rtt[0]:.0f} / {p50:.0f} / {rtt[-1]:.0f} ms "
                          f"(least, median, most), not {delay_ms} +- {jitter_ms} ms each way")
        q = 1 - (1 - loss_percent / 100) ** 2  # a round trip crosses the link twice
        lost, mean = sent - back, sent * q
        band = 4 * math.sqrt(sent * q * (1 - q))
        if not (mean - band <= lost <= mean + band) or (loss_percent and lost == 0):
            raise Failure(f"link {addr}: {lost} of {sent} round trips lost, not about "
                          f"{mean:.0f} ({loss_percent} % each way)")
        log(f"link {addr}: round trips {rtt[0]:.0f} / {p50:.0f} / {rtt[-1]:.0f} ms (least, median, "
            f"most), {lost} of {sent} lost: as built ({delay_ms} +- {jitter_ms} ms, "
            f"{loss_percent} % each way)")

    def check_blackhole(self, ns, addr, count=50):
        """Nothing from addr reaches the centre or comes back."""
        m = self.probe(ns, addr, count, 1000)  # an echo comes within ms: the link has no delay
        if m["back"]:
            raise Failure(f"blackhole {addr}: {m['back']} of {m['sent']} probes came back")


def read_cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def records(host, rtype=None):
    """The host's records: (time, type, id, data hex)."""
    out = []
    for t, line in host.snapshot():
        w = line.split()
        if w and w[0] == "rec" and (rtype is None or w[1] == rtype):
            out.append((t, w[1], w[2], w[3]))
    return out


def stop_host(host):
    """The host stops at "stop" and ends with status 0."""
    host.send("stop")
    host.wait_prefix("stopped", 20)
    status = host.close()
    if status != 0:
        raise Failure(f"{host.name} ended with status {status}")


def check_no_bad(host):
    bad = [l for _, l in host.snapshot() if l.startswith("bad")]
    if bad:
        raise Failure(f"{host.name} read failures: {bad[:5]}")


def ask(host, question, answer_prefix, timeout=10):
    i = len(host.snapshot())
    host.send(question)
    return host.wait_prefix(answer_prefix, timeout, since=i)[2]


def ids_of(bed, groups):
    """(namespace, addresses, first id) per terminal namespace."""
    out, first = [], FIRST_ID
    for g in range(1, groups + 1):
        addrs = bed.hosts[f"t{g}"]
        out.append((f"t{g}", addrs, first))
        first += len(addrs)
    return out


def p50_max(values):
    return f"p50 {statistics.median(values):.0f} ms, max {max(values):.0f} ms" if values else "-"


# ---- the cases -----------------------------------------------------------------

def tcp_delay_loss(run):
    """50 TCP terminals through 300 +- 100 ms each way and 3 % loss each way:
    every data frame read once, in order, per terminal; one logout each."""
    groups, per_group, frames = 5, 10, 20
    run.bed.up([per_group] * groups)
    run.bed.delay("centre", 300, 100)
    run.bed.loss("centre", 3)
    run.check_link("t1", run.bed.hosts["t1"][0], 300, 100, 3)
    host = run.host("host", "--tcp", "--ack")
    started = time.monotonic()
    swarms = [run.terminals(f"terms-{ns}", ns, "tcp-swarm", "--port", str(PORT), "--addrs",
                            ",".join(addrs), "--first-id", str(first), "--frames", str(frames),
                            "--interval", "200")
              for ns, addrs, first in ids_of(run.bed, groups)]
    # Each terminal bounds its own steps (connect, logon, acknowledgements).
    deadline = started + 150
    results = []
    for s in swarms:
        s.wait_prefix('{"done"', max(0.0, deadline - time.monotonic()))
        results += [json.loads(l) for _, l in s.snapshot() if not l.startswith('{"done"')]
    took = time.monotonic() - started
    failed = [r for r in results if not r.get("ok")]
    if failed:
        raise Failure(f"{len(failed)} terminals not fully acknowledged: {failed[:3]}")
    n = groups * per_group
    # Their closes cross the delayed, lossy link too.
    deadline = time.monotonic() + 30
    while len(records(host, "02")) < n and time.monotonic() < deadline:
        time.sleep(0.2)
    check_no_bad(host)
    per_id = {}
    for _, rtype, uid, data in records(host):
        per_id.setdefault(uid, []).append((rtype, data))
    expected_ids = {str(FIRST_ID + i) for i in range(n)}
    if set(per_id) != expected_ids:
        raise Failure(f"records for ids {sorted(set(per_id) ^ expected_ids)[:5]} unexpected")
    for uid, recs in per_id.items():
        want = ([("01", "-")] + [("09", f"{uid}:{s:04d}".encode().hex()) for s in range(frames)] +
                [("02", "-")])
        if recs != want:
            got = [(t, bytes.fromhex(d).decode(errors="replace") if d != "-" else d)
                   for t, d in recs]
            raise Failure(f"{uid}: records {got} (want logon, data 0..{frames - 1} in order, "
                          f"logout)")
    log(f"{n} terminals, {n * frames} data frames read once each and in order, {n} logouts, "
        f"{took:.1f} s")
    log(f"round trip under load: TCP connect {p50_max([r['connect_ms'] for r in results])}; "
        f"logon to answer {p50_max([r['logon_ms'] for r in results])}; "
        f"slowest data acknowledgement {max(r['ack_ms_max'] for r in results)} ms")
    stop_host(host)


def idle_round(run, proto, timeout, addr, uid, port, failures):
    """One terminal, blackholed after three acknowledged data frames."""
    name = f"{proto}-idle-{timeout or 'none'}"
    try:
        args = (["--tcp"] if proto == "tcp" else []) + ["--ack"]
        if timeout:
            args += ["--idle-timeout", str(timeout)]
        host = run.host(f"host-{name}", *args, port=port)
        term = run.terminals(f"term-{name}", "t1", "one", "--proto", proto, "--port", str(port),
                             "--addr", addr, "--id", uid)
        term.wait_prefix("port", 40)
        term.send("logon")
        term.wait_prefix("recv 81", 10)
        for i in range(3):
            since = len(term.snapshot())
            term.send(f"data {i:02x}")
            term.wait_prefix("recv 85", 10, since)
        host.wait(lambda l: l == f"rec 09 {uid} 02", 10, what="third data record")
        last = records(host, "09")[-1][0]
        run.bed.blackhole(addr)
        term.send("data ff")  # mid-session: never arrives
        if timeout:
            _, t, _ = host.wait(lambda l: l.startswith(f"rec 02 {uid}"),
                                last + timeout + 4 - time.monotonic(), what="logout record")
            # last is when the host printed the frame, a little after its
            # last byte came: a quarter second of slack below.
            after = t - last
            if not timeout - 0.25 <= after <= timeout + 2 * SCALE:
                raise Failure(f"{name}: logout {after:.2f} s after the last byte")
            time.sleep(max(0.0, last + 10 - time.monotonic()))
            want_online, want_users = "offline", "users 0"
        else:
            time.sleep(max(0.0, last + 10 - time.monotonic()))
            want_online, want_users = "online", "users 1"
        logouts = len(records(host, "02"))
        if logouts != (1 if timeout else 0):
            raise Failure(f"{name}: {logouts} logout records within 10 s of the last byte")
        state = ask(host, f"user {uid}", "user").split()[2]
        users = ask(host, "users", "users")
        if state != want_online or users != want_users:
            raise Failure(f"{name}: {uid} {state}, {users} (want {want_online}, {want_users})")
        # The same blackhole, both ways: without the timeout the slot stays
        # held (its connection established at the centre), with it freed.
        run.check_blackhole("t1", addr)
        if proto == "tcp":
            held = established(run, addr)
            if held != (0 if timeout else 1):
                raise Failure(f"{name}: {held} connections of {addr} established at the centre "
                              f"{time.monotonic() - last:.1f} s after the last byte")
        check_no_bad(host)
        log(f"{name}: " + (f"one logout {after:.2f} s after the last byte" if timeout else
                           "no logout in 10 s, still online") + "; the blackhole drops all" +
            ("" if proto == "udp" else "; the slot " + ("freed" if timeout else "held")))
        stop_host(host)
    except Failure as e:
        failures.append(str(e))
    except Exception as e:  # noqa: BLE001 - reported as this round's failure
        failures.append(f"{name}: {e!r}")


def idle_timeout(run):
    """A terminal blackholed mid-session (no FIN ever): with SetIdleTimeout(5)
    one logout 5 to 7 s after its last byte and the slot freed; without it
    no logout for 10 s and the user stays online. TCP and UDP, all four at
    once, each with a host of its own on its own port."""
    rounds = [("tcp", 5), ("tcp", 0), ("udp", 5), ("udp", 0)]
    run.bed.up([len(rounds) + 1])  # and one address never blackholed
    run.check_link("t1", run.bed.hosts["t1"][len(rounds)], count=100)
    if run.wine:
        run.wine_up()
    failures, threads = [], []
    for i, (proto, timeout) in enumerate(rounds):
        t = threading.Thread(target=idle_round, daemon=True, args=(
            run, proto, timeout, run.bed.hosts["t1"][i], str(FIRST_ID + i), PORT + i, failures))
        t.start()
        threads.append(t)
    for t in threads:
        t.join(120)
    if any(t.is_alive() for t in threads):
        failures.append("a round did not end within 120 s")
    if failures:
        raise Failure("; ".join(failures))


def established(run, addr):
    """The centre's established TCP connections with addr."""
    out = subprocess.run(run.bed.exec_argv("centre", ["ss", "-Htn", "state", "established",
                                                      "dst", addr]),
                         capture_output=True, text=True, check=True).stdout
    return len([line for line in out.splitlines() if line.strip()])


def udp_rebind(run):
    """A UDP terminal behind a NAT that moves it to a new source port, over a
    delayed link: its next data frame's 0x85, the host's command and data
    reach the new port."""
    run.bed.up([1])
    run.bed.delay("t1", 300, 100)
    addr, uid = run.bed.hosts["t1"][0], str(FIRST_ID)
    run.check_link("t1", addr, 300, 100, count=200)
    host = run.host("host", "--ack")
    term = run.terminals("term", "t1", "one", "--proto", "udp", "--port", str(PORT), "--addr",
                         addr, "--id", uid)
    old = term.wait_prefix("port", 20)[2].split()[1]
    term.send("logon")
    term.wait_prefix(f"recv 81 - {old}", 10)
    term.send("data 01")
    term.wait_prefix(f"recv 85 - {old}", 10)
    i = len(term.snapshot())
    term.send("rebind")
    new = term.wait_prefix("port", 10, i)[2].split()[1]
    if new == old:
        raise Failure("the new socket got the old port")
    term.send("data 02")
    term.wait_prefix(f"recv 85 - {new}", 10, i)
    host.wait(lambda l: l == f"rec 09 {uid} 02", 10, what="data record from the new port")
    where = ask(host, f"user {uid}", "user")
    if where != f"user {uid} online {addr} {new}":
        raise Failure(f"the table holds '{where}', not {addr} {new}")
    if ask(host, f"cmd {uid} 7", "sent") != f"sent {uid} 0":
        raise Failure("send_cmd refused")
    term.wait_prefix(f"recv 84 - {new}", 10, i)
    if ask(host, f"send {uid} c0ffee", "sent") != f"sent {uid} 0":
        raise Failure("do_send_user_data refused")
    term.wait_prefix(f"recv 89 c0ffee {new}", 10, i)
    check_no_bad(host)
    log(f"port {old} -> {new}: acknowledgement, command and data reached the new port")
    stop_host(host)


def udp_receive_drops(run):
    """The centre namespace's count of datagrams dropped on a full receive buffer."""
    snmp = subprocess.run(run.bed.exec_argv("centre", ["cat", "/proc/net/snmp"]),
                          capture_output=True, text=True, check=True).stdout
    names, values = [l.split()[1:] for l in snmp.splitlines() if l.startswith("Udp:")][:2]
    return int(values[names.index("RcvbufErrors")])


def udp_logon_storm(run):
    """500 UDP terminals online through delay and loss; the centre stops and
    comes back; the terminals notice and retry their logons every 3 s: every
    one is online again within 30 s of the restart."""
    groups, per_group = 4, 125
    n = groups * per_group
    run.bed.up([per_group] * groups)
    run.bed.delay("centre", 300, 100)
    run.bed.loss("centre", 3)
    run.check_link("t1", run.bed.hosts["t1"][0], 300, 100, 3)
    host = run.host("host-1", "--ack")
    fleets = [run.terminals(f"fleet-{ns}", ns, "udp-fleet", "--port", str(PORT), "--addrs",
                            ",".join(addrs), "--first-id", str(first))
              for ns, addrs, first in ids_of(run.bed, groups)]

    def answered_since(t0):
        """Each terminal's first logon answer since t0: id -> seconds after t0."""
        firsts = {}
        for f in fleets:
            for t, line in f.snapshot():
                if t >= t0 and line.startswith("online"):
                    firsts.setdefault(line.split()[1], t - t0)
        return firsts

    def wait_all(t0, bound, what):
        """Every terminal answered since t0 and the host counts them all
        online: seconds until then, and the median terminal's. (A terminal
        that loses two data frames or their answers in a row logs on again
        meanwhile, as in the field.)"""
        deadline = t0 + bound
        while True:
            answered = answered_since(t0)
            users = ask(host, "users", "users")
            if len(answered) == n and users == f"users {n}":
                return time.monotonic() - t0, statistics.median(answered.values())
            if time.monotonic() > deadline:
                raise Failure(f"{what}: {len(answered)} terminals answered, host says {users}, "
                              f"{bound} s after the start")
            time.sleep(0.5)

    t0 = time.monotonic()
    first, median = wait_all(t0, 60, "first logons")
    log(f"{n} terminals online {first:.1f} s after they started (median {median:.1f} s)")
    check_no_bad(host)
    stop_host(host)
    stopped = time.monotonic()
    time.sleep(10)  # the terminals find the centre gone
    noticed = len({l.split()[1] for f in fleets for t, l in f.snapshot()
                   if t >= stopped and l.startswith("offline")})
    host = run.host("host-2", "--ack")
    ready = time.monotonic()
    drops = udp_receive_drops(run)
    again, median = wait_all(ready, 30, "after the restart")
    check_no_bad(host)
    # Every terminal is online in the host's table, at its own address.
    lost = []
    for ns, addrs, first in ids_of(run.bed, groups):
        for i, addr in enumerate(addrs):
            uid = str(first + i)
            w = ask(host, f"user {uid}", f"user {uid}").split()
            if w[2] != "online" or w[3] != addr:
                lost.append(" ".join(w[1:4]))
    if lost:
        raise Failure(f"{len(lost)} terminals not online at their address: {lost[:5]}")
    logons = len(records(host, "01"))
    log(f"centre down {ready - stopped:.1f} s ({noticed} terminals went back to logging on); "
        f"all {n} online {again:.1f} s after the restart (median {median:.1f} s), {logons} "
        f"logon records read, {udp_receive_drops(run) - drops} datagrams dropped by the "
        f"centre's full receive buffer")
    for f in fleets:
        f.close()
    stop_host(host)


CASES = {f.__name__: f for f in (tcp_delay_loss, idle_timeout, udp_rebind, udp_logon_storm)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--tag", required=True)
    p.add_argument("--wine-prefix")
    p.add_argument("host", nargs="+")
    a = p.parse_args()

    why = bedlib.unavailable(a.tag)
    if why and os.environ.get("CI") == "true":
        print(f"FAIL: {a.case}: the bed cannot be built here ({why}), and CI must run it")
        return 1
    if why:
        print(f"SKIPPED: {a.case}: no network namespaces here ({why})")
        return SKIPPED
    missing = bedlib.missing_tools()
    if missing:
        print(f"FAIL: {', '.join(missing)} missing: scripts/setup installs them")
        return 1

    # A stop, Ctrl-C or the case's own bound still tears the bed down (CTest's
    # timeout, later, would kill without a word: the next run clears up then).
    def stop(signum, _frame):
        raise Failure(f"stopped by signal {signum}" if signum != signal.SIGALRM else
                      f"not done within {CASE_BOUND_S} s")
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGALRM):
        signal.signal(sig, stop)
    signal.alarm(CASE_BOUND_S)

    run = Run(a)
    started = time.monotonic()
    status = 0
    try:
        CASES[a.case](run)
    except (Failure, bedlib.BedError, subprocess.SubprocessError) as e:
        print(f"FAIL: {a.case}: {e}")
        run.show_logs()
        status = 1
    finally:
        signal.alarm(0)
        left = run.teardown()
    if left:
        print(f"FAIL: the bed left {left}")
        status = 1
    log(f"{a.case}: {'passed' if status == 0 else 'FAILED'} in {time.monotonic() - started:.1f} s, "
        f"bed torn down")
    return status


if __name__ == "__main__":
    sys.exit(main())
