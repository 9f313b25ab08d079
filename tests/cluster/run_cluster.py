#!/usr/bin/python3
"""quarn-dsc's MQTT gateway on a clustered broker across hosts: one case of
the cluster bed (cluster_bed.py) per run.

  run_cluster.py CASE --dsc QUARN_DSC --term QUARN_TERM

  exchange  records from every centre reach a subscriber on every node; a
            command from every node reaches its terminal; the retained
            states and statuses are the same from every node, and so is a
            killed centre's Last Will
  failover  a node killed in the middle of a stream: the centre on it goes
            to another node, and every record reaches the subscribers on the
            nodes left (duplicates counted: QoS 1 is at least once); the
            time the centre took to fail over

Exit status 0 passed, 1 failed, 77 skipped (no network namespaces here;
under CI=true that fails instead: CI must run the bed).
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import cluster_bed as cb  # noqa: E402
from run_bed import Failure, log  # noqa: E402

SKIPPED = 77
PORT = 5001
CASE_BOUND_S = 200  # below CTest's timeout for these tests (240 s)
CENTRES = 3
# The load scales with the machine, which runs three brokers, three centres,
# their terminals and the subscribers at once (CI may have two cores).
TERMINALS = 10 if cb.CORES < 8 else 25
# The cluster sends a message a subscriber has not acknowledged again after
# ack_wait (5 s, cluster_bed): a record missing after three times that came
# to no subscriber at all.
QUIET_S = 15
LISTENER_BASE = 13800000000  # centre i's listening terminal: LISTENER_BASE + i
# The broker speaks MQTT 3.1.1 only: c1 finds that out itself (the default,
# 5 else 3.1.1), c2 is told, c3 asks for the same in words.
VERSIONS = {1: None, 2: "3.1.1", 3: "auto"}


def prefix(i):
    return f"qc/c{i}"


def swarm_first_id(i):
    return 13900000001 + i * 10000


# The gateway's topics (docs/mqtt.md), each written once here.
def record_topic(p, tid, kind):
    return f"{p}/terminals/{tid}/{kind}"


def state_topic(p, tid):
    return f"{p}/terminals/{tid}/state"


def command_topic(p, tid, name):
    return f"{p}/commands/terminals/{tid}/{name}"


def status_topic(p):
    return f"{p}/status"


def results_topic(p):
    return f"{p}/results"


def parse(line):
    """A subscriber's line ("%U %t %p"): (wall-clock seconds, topic, payload)."""
    at, topic, payload = (line.split(" ", 2) + ["", ""])[:3]
    return float(at), topic, payload


def on(topic, *parts):
    """A predicate of subscriber lines: on topic, with each of parts in the payload."""
    return lambda line: parse(line)[1] == topic and all(p in parse(line)[2] for p in parts)


def data_records(sub):
    """(prefix, user, sequence) -> [wall-clock arrival times] of the data
    records that came, from the centres' swarms ("c<i> <sequence>")."""
    got = {}
    for _, line in sub.snapshot():
        at, topic, payload = parse(line)
        if not topic.endswith("/data"):
            continue
        rec = json.loads(payload)
        words = rec["utf8"].split()
        got.setdefault((topic.rsplit("/", 3)[0], rec["user"], int(words[1])), []).append(at)
    return got


class Run:
    """One bed and what runs on it: CENTRES centres (c<i> under prefix
    qc/c<i>, its terminals on t<i>), each with every node as its broker."""

    def __init__(self, a, terminals=TERMINALS):
        self.a = a
        self.terminals = terminals
        self.bed = cb.ClusterBed()
        self.centres = {}

    def expected_records(self, frames):
        return {(prefix(i), str(swarm_first_id(i) + k), s)
                for i in range(1, CENTRES + 1) for k in range(self.terminals)
                for s in range(1, frames + 1)}

    # ---- the parts -----------------------------------------------------------

    def cluster(self):
        cb.clear_stale()
        self.bed.up(CENTRES, CENTRES)
        if getattr(self.a, "bridges", False):
            for i in range(1, cb.NODES + 1):
                self.bed.start_bridged_node(i)
            leader = "none (Mosquitto bridged to n2)"
        else:
            for i in range(1, cb.NODES + 1):
                self.bed.start_node(i)
            leader = "JetStream leader " + self.bed.wait_quorum(range(1, cb.NODES + 1), 60)
        # The first MQTT client of the cluster has its streams made (three
        # replicas each): one publish on each node, bounded.
        deadline = time.monotonic() + 60 * cb.SCALE
        for i in range(1, cb.NODES + 1):
            while True:
                try:
                    self.bed.publish(i, "qc/probe", f"n{i}", "-r")
                    break
                except cb.BedError as e:
                    if time.monotonic() > deadline:
                        raise Failure(f"n{i} takes no MQTT publish at QoS 1: {e}")
                    time.sleep(0.5)
        log(f"cluster of {cb.NODES} up, {leader}")

    def brokers(self, i):
        """Centre i's brokers: every node, its own (n<i>) first."""
        order = [(i - 1 + k) % cb.NODES + 1 for k in range(cb.NODES)]
        return [cb.node_url(n) for n in order]

    def centre(self, i, mqtt=True, bound=60):
        """Centre i started, and connected to a broker (mqtt) or serving."""
        name = f"c{i}-{len([p for p in self.bed.procs if p.name.startswith(f'c{i}-')])}"
        argv = [self.a.dsc, "--json", "--tcp", "--ack", "--port", str(PORT)]
        if mqtt:
            argv += ["--mqtt-prefix", prefix(i)]
            for url in self.brokers(i):
                argv += ["--mqtt", url]
            if VERSIONS.get(i):
                argv += ["--mqtt-version", VERSIONS[i]]
        c = self.bed.start(name, f"c{i}", argv)
        ready = '"event":"mqtt_connected"' if mqtt else '"event":"started"'
        c.wait(lambda l: ready in l, bound, what="connection to a broker" if mqtt else "its start")
        self.centres[i] = c
        return c

    def measure_links(self):
        """One TCP connect per sample on each kind of link this bed uses; a
        bed that cannot reach a host, or whose links are slow (an overloaded
        machine), gives results not to be trusted."""
        kinds = {"terminal to centre": [(f"t{i}", cb.address(f"c{i}"), PORT)
                                        for i in range(1, CENTRES + 1)],
                 "centre to node": [(f"c{i}", cb.address(f"n{n}"), cb.MQTT_PORT)
                                    for i in range(1, CENTRES + 1)
                                    for n in range(1, cb.NODES + 1)],
                 "client to node": [("cl", cb.address(f"n{n}"), cb.MQTT_PORT)
                                    for n in range(1, cb.NODES + 1)]}
        report = []
        for kind, links in kinds.items():
            times = []
            for host, addr, port in links:
                try:
                    times += self.bed.connect_times(host, addr, port)
                except cb.BedError as e:
                    raise Failure(f"the bed's link {host} to {addr}:{port} does not work: {e}")
            times.sort()
            p50 = times[len(times) // 2]
            if p50 > 100:
                raise Failure(f"{kind}: TCP connect p50 {p50:.1f} ms: the machine is too "
                              f"loaded for the bed's results to mean anything")
            report.append(f"{kind} p50 {p50:.2f} ms, max {times[-1]:.2f} ms")
        log("links measured (TCP connect): " + "; ".join(report))

    def subscribers(self, topics, nodes):
        """A QoS 1 subscriber on each of nodes, each shown to receive a
        message published on every node before it counts as subscribed."""
        subs = {n: self.bed.subscriber(f"sub-n{n}", n, *topics, "qc/ready/#", fmt="%U %t %p")
                for n in nodes}
        deadline = time.monotonic() + 30 * cb.SCALE
        for n, s in subs.items():
            for src in nodes:
                # Published until it comes: the subscription may not be there yet.
                while True:
                    self.bed.publish(src, f"qc/ready/{n}/{src}", "ready")
                    try:
                        s.wait(on(f"qc/ready/{n}/{src}"), 1, what=f"a message from n{src}")
                        break
                    except Failure:
                        if time.monotonic() > deadline:
                            raise Failure(f"the subscriber on n{n} gets nothing published on "
                                          f"n{src} within {30 * cb.SCALE} s")
        return subs

    def swarms(self, frames, interval_ms, stamp=False):
        return {i: self.bed.start(f"swarm-t{i}", f"t{i}", [
            self.a.term, "--tcp", "--server", cb.address(f"c{i}"), "--port", str(PORT),
            "--count", str(self.terminals), "--frames", str(frames), "--interval", str(interval_ms),
            "--id", str(swarm_first_id(i)), "--data", f"c{i}"] + (["--stamp"] if stamp else []))
            for i in range(1, CENTRES + 1)}

    def stop_centre(self, i):
        c = self.centres.pop(i)
        c.send("stop")
        c.wait(lambda l: '"event":"stopped"' in l, 20, what="its stop")
        status = c.close()
        if status != 0:
            raise Failure(f"c{i} ended with status {status}")

    def wait_swarms(self, swarms, bound):
        deadline = time.monotonic() + bound * cb.SCALE
        for i, s in swarms.items():
            line = s.wait_prefix("summary:", max(0.0, deadline - time.monotonic()))[2]
            status = s.p.wait(10)
            if status != 0:
                raise Failure(f"the terminals of c{i} ended with status {status}: {line}")

    def wait_records(self, subs, want, bound, need="every"):
        """Until every subscriber holds every record of want: {node: got}.
        need "every": after bound, a failure. need "any": a failure only for
        a record that no subscriber holds (one that reached the cluster has
        had the centre's part done: what a subscriber misses of it is the
        broker's), and done early once nothing has come for QUIET_S, longer
        than the broker takes to send an unacknowledged message again.
        need None: what came after bound."""
        deadline = time.monotonic() + bound * cb.SCALE
        count, last_new = -1, time.monotonic()
        while True:
            got = {n: data_records(s) for n, s in subs.items()}
            missing = {n: want - set(g) for n, g in got.items()}
            if not any(missing.values()):
                return got
            now = time.monotonic()
            if sum(len(g) for g in got.values()) != count:
                count, last_new = sum(len(g) for g in got.values()), now
            if need == "any":
                nowhere = set.intersection(*missing.values())
                if not nowhere and (now > deadline or now - last_new > QUIET_S):
                    return got
                if now > deadline:
                    raise Failure(f"records lost on their way into the cluster: of {len(want)}, "
                                  f"{lost_report(got, missing)}")
            elif now > deadline:
                if need is None:
                    return got
                raise Failure(f"records lost: of {len(want)}, {lost_report(got, missing)}")
            time.sleep(0.3)

    # ---- teardown and logs -----------------------------------------------------------

    def show_logs(self):
        for p in self.bed.procs:
            lines = p.snapshot()
            print(f"--- {p.name}: last lines of {len(lines)}")
            for _, l in lines[-12:]:
                print("   ", l[:300])
            try:
                with open(p.err_path) as f:
                    err = f.read().strip()
                if err:
                    print(f"--- {p.name} stderr\n{err[-2000:]}")
            except OSError:
                pass


def lost_report(got, missing):
    """Each subscriber's missing records, told apart: one that another
    subscriber holds reached the cluster (the centre's part was done), one
    that none holds did not."""
    parts = []
    for n, m in sorted(missing.items()):
        if not m:
            continue
        elsewhere = sorted(k for k in m if any(k in g for o, g in got.items() if o != n))
        nowhere = sorted(m - set(elsewhere))
        parts.append(f"n{n} missing {len(m)}: {len(nowhere)} on no subscriber {nowhere[:3]}, "
                     f"{len(elsewhere)} held by another {elsewhere[:3]}")
    return "; ".join(parts)


def broker_losses(got, want):
    """What of want some subscribers miss although another holds it (the
    records reached the cluster: nats-server 2.9 loses a few on the way to
    a QoS 1 subscriber now and then, docs/scaling.md), for the log; "" when
    each holds all. A subscriber with no record of some centre fails: the
    cluster does not carry that centre's records to its node."""
    for n, g in got.items():
        for i in range(1, CENTRES + 1):
            if not any(k[0] == prefix(i) for k in g):
                raise Failure(f"the subscriber on n{n} got no record of c{i}")
    missing = {n: want - set(g) for n, g in got.items()}
    return lost_report(got, missing) if any(missing.values()) else ""


def dropped_records(centres):
    """The data records the centres dropped on a full spool, each logged."""
    return sum(1 for c in centres for _, l in c.snapshot()
               if '"event":"mqtt_dropped"' in l and '/data"' in l)


def check_duplicates(got, what):
    dup = sum(len(v) - 1 for g in got.values() for v in g.values())
    extra = {k for g in got.values() for k in g} - what
    if extra:
        raise Failure(f"records nobody sent: {sorted(extra)[:3]}")
    return dup


# ---- the cases -------------------------------------------------------------------

def exchange(run):
    bed = run.bed
    nodes = list(range(1, cb.NODES + 1))
    run.cluster()
    for i in range(1, CENTRES + 1):
        run.centre(i)
    run.measure_links()
    subs = run.subscribers(["qc/+/terminals/+/+", "qc/+/results", "qc/+/status"], nodes)
    listeners = {i: bed.start(f"term-t{i}", f"t{i}", [
        run.a.term, "--tcp", "--server", cb.address(f"c{i}"), "--port", str(PORT),
        "--id", str(LISTENER_BASE + i)]) for i in range(1, CENTRES + 1)}
    for t in listeners.values():
        t.wait_prefix("recv logon-ack", 20)

    # Records: every centre's to the subscriber on every node. (One frame
    # more expected than sent fails here: "records lost on their way into
    # the cluster", on no subscriber.)
    frames = 10
    started = time.monotonic()
    run.wait_swarms(run.swarms(frames, 100), 60)
    want = run.expected_records(frames)
    got = run.wait_records(subs, want, 30, need="any")
    dup = check_duplicates(got, want)
    lost = broker_losses(got, want)
    log(f"{len(want)} records of {CENTRES} centres on "
        f"{'the' if lost else 'each of'} {len(nodes)} nodes' subscribers within "
        f"{time.monotonic() - started:.1f} s, {dup} duplicates" +
        (f"; the broker lost some on the way to a subscriber: {lost}" if lost else ""))

    # Commands: from every node to a terminal of every centre, each answered.
    for n in nodes:
        for i in range(1, CENTRES + 1):
            bed.publish(n, command_topic(prefix(i), LISTENER_BASE + i, "send"), f"from n{n} to c{i}")
    for i, t in listeners.items():
        for n in nodes:
            t.wait(lambda l: l.startswith("recv data") and l.endswith(f'"from n{n} to c{i}"'), 10,
                   what=f"the data sent through n{n}")
    for n, s in subs.items():
        for i in range(1, CENTRES + 1):
            s.wait(on(results_topic(prefix(i)), '"ok":true', '"command":"send"'), 10,
                   what=f"c{i}'s answer to a send")
    log(f"a command through each of {len(nodes)} nodes reached a terminal of each centre, "
        f"each answered on the centre's results")

    # Retained: every centre's status and every terminal's state, alike on every node.
    want_states = {status_topic(prefix(i)): (True, None) for i in range(1, CENTRES + 1)}
    for i in range(1, CENTRES + 1):
        want_states[state_topic(prefix(i), LISTENER_BASE + i)] = (True, None)
        for k in range(run.terminals):
            want_states[state_topic(prefix(i), swarm_first_id(i) + k)] = (False, "logout")
    check_retained(bed, nodes, want_states)
    log(f"{len(want_states)} retained statuses and states alike on every node")

    # The Last Will of a centre killed (no DISCONNECT), from every node.
    victim = CENTRES
    since = {n: len(s.snapshot()) for n, s in subs.items()}
    killed = time.monotonic()
    run.centres[victim].kill()
    for n, s in subs.items():
        s.wait(on(status_topic(prefix(victim)), '"online":false', '"reason":"connection lost"'),
               15, since[n], f"c{victim}'s Last Will")
    took = time.monotonic() - killed
    check_retained(bed, nodes, {status_topic(prefix(victim)): (False, "connection lost")})
    log(f"c{victim} killed: its Last Will on every node's subscriber within {took:.2f} s, "
        f"retained on every node")


def check_retained(bed, nodes, want):
    """want: topic -> (online, reason or None); the same on every node."""
    deadline = time.monotonic() + 20 * cb.SCALE
    while True:
        wrong = {}
        for n in nodes:
            seen = bed.retained(n, sorted(want), len(want))
            for topic, (online, reason) in want.items():
                try:
                    obj = json.loads(seen.get(topic, "null")) or {}
                except ValueError:
                    obj = {}
                if obj.get("online") is not online or (reason and obj.get("reason") != reason):
                    wrong[f"n{n} {topic}"] = seen.get(topic, "(none)")
        if not wrong:
            return
        if time.monotonic() > deadline:
            raise Failure(f"{len(wrong)} retained messages wrong, e.g. "
                          f"{dict(sorted(wrong.items())[:3])}")
        time.sleep(0.5)


def kill_mid_stream(run, node, frames, interval_ms, subs, need="any"):
    """The swarms' stream with node killed a third of the way in: what each
    subscriber got, and the failover of the centre whose own node it was
    (its node first among its brokers): {"got", "want", "duplicates",
    "detected_s", "failover_s", "gap_s", "to"}."""
    victim = run.centres[node]
    swarms = run.swarms(frames, interval_ms, stamp=True)
    # Killed once the centre's records flow through the node, a third in.
    third = run.terminals * frames // 3
    any_sub = next(iter(subs.values()))
    deadline = time.monotonic() + 60 * cb.SCALE
    while sum(1 for k in data_records(any_sub) if k[0] == prefix(node)) < third:
        if time.monotonic() > deadline:
            raise Failure(f"c{node}'s records do not flow: fewer than {third} within {60 * cb.SCALE} s")
        time.sleep(0.1)
    roles = [] if getattr(run.a, "bridges", False) else [
        name for name, leader in run.bed.stream_leaders(next(iter(subs))).items()
        if leader == f"n{node}"]
    consumers = {} if getattr(run.a, "bridges", False) else \
        run.bed.consumer_leaders(next(iter(subs)))
    since = len(victim.snapshot())
    killed, killed_wall = time.monotonic(), time.time()
    run.bed.kill_node(node)
    led = f", {consumers.get(f'n{node}', 0)} of {sum(consumers.values())} consumers" \
        if consumers else ""
    log(f"n{node} killed mid-stream (it led {', '.join(roles) or 'no MQTT stream'}{led})")
    _, lost_at, _ = victim.wait(lambda l: '"event":"mqtt_disconnected"' in l, 60, since,
                                "the centre's loss of its broker")
    _, back_at, line = victim.wait(lambda l: '"event":"mqtt_connected"' in l, 90, since,
                                   "a connection to another node")
    to = json.loads(line)["broker"]
    for t, l in victim.snapshot()[since:]:
        if t <= back_at and any(f'"event":"mqtt_{e}"' in l for e in
                                ("disconnected", "refused", "retry", "connected")):
            log(f"  c{node} +{t - killed:.2f} s: {l}")
    run.wait_swarms(swarms, 120)
    want = run.expected_records(frames)
    got = run.wait_records(subs, want, 60, need)
    # The centre's longest pause from the kill on, as the subscribers saw
    # it: records it had handed to the killed node still come meanwhile.
    gaps = []
    for g in got.values():
        times = sorted(min(v) for k, v in g.items() if k[0] == prefix(node))
        times = [t for t in times if t < killed_wall][-1:] + [t for t in times if t >= killed_wall]
        gaps += [b - a for a, b in zip(times, times[1:])]
    return {"got": got, "want": want, "duplicates": check_duplicates(got, want),
            "missing": max(len(want - set(g)) for g in got.values()),
            "dropped": dropped_records(run.centres.values()),
            "detected_s": lost_at - killed, "failover_s": back_at - killed,
            "gap_s": max(gaps) if gaps else 0.0, "to": to}


def failover(run):
    # A centre given its own node alone (one --mqtt) fails here: it waits
    # for that node and never reaches another.
    run.cluster()
    for i in range(1, CENTRES + 1):
        run.centre(i)
    run.measure_links()
    # Subscribers on the nodes that stay; n1 is the one killed, c1's own.
    left = list(range(2, cb.NODES + 1))
    subs = run.subscribers(["qc/+/terminals/+/data"], left)
    frames = 120
    r = kill_mid_stream(run, 1, frames, 100, subs)
    if r["to"].startswith(cb.address("n1") + ":"):
        raise Failure(f"c1 connected to the killed node again: {r['to']}")
    log(f"c1 lost n1 after {r['detected_s']:.2f} s and was connected to {r['to']} "
        f"{r['failover_s']:.2f} s after the kill; its records paused up to {r['gap_s']:.2f} s "
        f"on the subscribers")
    lost = broker_losses(r["got"], r["want"])
    if lost:
        log(f"every one of {len(r['want'])} records reached the cluster, {r['duplicates']} "
            f"duplicates; the broker lost some on the way to a subscriber: {lost}")
    else:
        log(f"every one of {len(r['want'])} records on the subscribers of n2 and n3, "
            f"{r['duplicates']} duplicates")
    leader = run.bed.wait_quorum(left, 30)
    check_retained(run.bed, left, {status_topic(prefix(i)): (True, None)
                                   for i in range(1, CENTRES + 1)})
    log(f"JetStream leader {leader} of the two nodes left; every centre's status online on both")


CASES = {f.__name__: f for f in (exchange, failover)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--dsc", required=True)
    p.add_argument("--term", required=True)
    p.add_argument("--bridges", action="store_true",
                   help="Mosquitto bridged in a star instead of the cluster (for comparison)")
    a = p.parse_args()

    why = cb.unavailable()
    if why:
        if os.environ.get("CI") == "true":
            print(f"FAIL: {a.case}: the cluster bed cannot be built here ({why}); CI must run it")
            return 1
        print(f"SKIPPED: {a.case}: no network namespaces here ({why})")
        return SKIPPED
    missing = cb.missing_tools()
    if missing:
        print(f"FAIL: {', '.join(missing)} missing: scripts/setup installs them")
        return 1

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
    except (Failure, cb.BedError, subprocess.SubprocessError) as e:
        print(f"FAIL: {a.case}: {e}")
        run.show_logs()
        status = 1
    finally:
        signal.alarm(0)
        left = run.bed.down()
    if left:
        print(f"FAIL: the bed left {left}")
        status = 1
    log(f"{a.case}: {'passed' if status == 0 else 'FAILED'} in {time.monotonic() - started:.1f} s, "
        f"bed torn down")
    return status


if __name__ == "__main__":
    sys.exit(main())
