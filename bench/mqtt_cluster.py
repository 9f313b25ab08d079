#!/usr/bin/python3
"""The gateway through a clustered broker across hosts (docs/scaling.md):
the cluster bed of tests/cluster (three nats-server nodes, three centres,
their terminals and the subscribers on namespace hosts of their own) under
load, heavier than its test. As root; every process and namespace it makes
it removes.

  1. the links the bed built (TCP connect times)
  2. the load generator alone: the swarms against centres without --mqtt
  3. through the cluster: the same load, centres with --mqtt, a QoS 1
     subscriber on every node: records per second end to end, terminal to
     subscriber latency, lost and duplicated, processor time per record
  4. failover: the same load with node KILL (the first broker of the centre
     of that number) killed a third of the way in: the failover time, the
     pause on the subscribers, lost and duplicated on the subscribers of the
     nodes left

Usage: bench/mqtt_cluster.py [BUILD_DIR]   (default build/linux)
Environment: TERMINALS per centre (200), FRAMES per terminal (100),
INTERVAL ms between a terminal's frames (100); BROKER=bridges puts
Mosquitto on the nodes instead, bridged in a star to n2 (for comparison);
KILL the node killed: 1 to 3, or sess (the one leading JetStream's MQTT
sessions), default 1 (2, the hub, with bridges).
"""
import argparse
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cluster"))
import cluster_bed as cb  # noqa: E402
import run_cluster as rc  # noqa: E402
from run_bed import log  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu(proc):
    """Processor seconds (user + system) of a bed's process so far."""
    with open(f"/proc/{proc.p.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def swarm_rate(swarms):
    """Frames sent and frames/s of the swarms, from their summaries."""
    sent = rate = 0.0
    for s in swarms.values():
        line = next(l for _, l in s.snapshot() if l.startswith("summary:"))
        sent += int(line.split("frames sent ")[1].split(",")[0])
        rate += float(line.split("rate ")[1].split()[0])
    return int(sent), rate


def latencies_ms(sub):
    """Terminal to subscriber, per record's first arrival (--stamp)."""
    first = {}
    for _, line in sub.snapshot():
        at, topic, payload = rc.parse(line)
        if topic.endswith("/data") and " t=" in payload:
            stamp = int(payload.split(" t=")[1].split('"')[0]) / 1e6
            key = (topic, payload.split('"utf8":"')[1].split(" ")[1])
            first.setdefault(key, (at - stamp) * 1000)
    return sorted(first.values())


def pct(values, p):
    return values[min(len(values) - 1, int(p * (len(values) - 1) + 0.5))] if values else 0.0


def span(got):
    times = [min(v) for v in got.values()]
    return (max(times) - min(times)) if len(times) > 1 else 0.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build", "linux"))
    build = os.path.abspath(p.parse_args().build)
    why = cb.unavailable() or (", ".join(cb.missing_tools()) + " missing" if cb.missing_tools()
                               else None)
    if why:
        sys.exit(f"bench/mqtt_cluster.py: the bed cannot be built here: {why}")
    a = argparse.Namespace(dsc=os.path.join(build, "quarn-dsc"),
                           term=os.path.join(build, "quarn-term"),
                           bridges=os.environ.get("BROKER") == "bridges")
    terminals = int(os.environ.get("TERMINALS", 200))
    frames = int(os.environ.get("FRAMES", 100))
    interval = int(os.environ.get("INTERVAL", 100))
    run = rc.Run(a, terminals)
    n = rc.CENTRES * terminals
    offered = n * 1000 / interval if interval else float("inf")
    nodes = list(range(1, cb.NODES + 1))
    bound = frames * interval / 1000 + 120
    try:
        run.cluster()
        for i in range(1, rc.CENTRES + 1):
            run.centre(i, mqtt=False)
        run.measure_links()
        log(f"== the load generator alone: {rc.CENTRES} x {terminals} TCP terminals, {frames} "
            f"frames each every {interval} ms ({offered:,.0f}/s offered), centres without --mqtt")
        before = sum(cpu(c) for c in run.centres.values())
        swarms = run.swarms(frames, interval, stamp=True)
        run.wait_swarms(swarms, bound)
        sent, rate = swarm_rate(swarms)
        centre_alone = sum(cpu(c) for c in run.centres.values()) - before
        log(f"frames sent {sent}, {rate:,.0f} frames/s; quarn-dsc "
            f"{centre_alone / max(sent, 1) * 1e6:.1f} us per record")
        for i in list(run.centres):
            run.stop_centre(i)

        log("== through the cluster: the same load, centres with --mqtt, a QoS 1 subscriber "
            "on every node")
        for i in range(1, rc.CENTRES + 1):
            run.centre(i)
        subs = run.subscribers(["qc/+/terminals/+/data"], nodes)
        b_nodes = sum(cpu(run.bed.nodes[i]) for i in nodes)
        b_centres = sum(cpu(c) for c in run.centres.values())
        run.wait_swarms(run.swarms(frames, interval, stamp=True), bound)
        want = run.expected_records(frames)
        got = run.wait_records(subs, want, 60, need=None)
        nodes_cpu = sum(cpu(run.bed.nodes[i]) for i in nodes) - b_nodes
        centres_cpu = sum(cpu(c) for c in run.centres.values()) - b_centres
        dropped = rc.dropped_records(run.centres.values())
        log(f"the centres dropped {dropped} data records on a full spool (each logged)")
        for k, g in got.items():
            lat = latencies_ms(subs[k])
            lost = len(want - set(g)) - dropped
            dup = sum(len(v) - 1 for v in g.values())
            log(f"subscriber on n{k}: received {len(g)} of {len(want)}, lost {lost} beyond "
                f"those dropped, duplicated "
                f"{dup}, {len(g) / max(span(g), 1e-9):,.0f} records/s over {span(g):.1f} s; "
                f"latency p50 {pct(lat, .5):.1f} ms, p99 {pct(lat, .99):.1f} ms, max "
                f"{lat[-1] if lat else 0:.1f} ms")
        missing = {k: want - set(g) for k, g in got.items()}
        if any(missing.values()):
            log(f"  missing: {rc.lost_report(got, missing)}")
        log(f"processor time per record: quarn-dsc "
            f"{centres_cpu / len(want) * 1e6:.1f} us, the three brokers together "
            f"{nodes_cpu / len(want) * 1e6:.1f} us (with {len(subs)} subscribers)")
        for s in subs.values():
            s.kill()
        for i in list(run.centres):
            run.stop_centre(i)

        for i in range(1, rc.CENTRES + 1):
            run.centre(i)
        kill = os.environ.get("KILL", "2" if a.bridges else "1")
        if kill == "sess":
            kill = run.bed.stream_leaders(1)["$MQTT_sess"][1:]
        kill = int(kill)
        log(f"== failover: the same load, n{kill} killed a third of the way in, c{kill} "
            f"(n{kill} its first broker) watched")
        left = [n for n in nodes if n != kill]
        subs = run.subscribers(["qc/+/terminals/+/data"], left)
        r = rc.kill_mid_stream(run, kill, frames, interval, subs, need=None)
        log(f"c{kill} lost n{kill} after {r['detected_s']:.2f} s, connected to {r['to']} "
            f"{r['failover_s']:.2f} s after the kill; its records paused up to {r['gap_s']:.2f} s "
            f"on the subscribers; of {len(r['want'])} records {r['dropped']} dropped by the "
            f"centres (logged), {r['missing'] - r['dropped']} lost beyond, duplicated "
            f"{r['duplicates']}")
        missing = {k: r["want"] - set(g) for k, g in r["got"].items()}
        if any(missing.values()):
            log(f"  missing: {rc.lost_report(r['got'], missing)}")
    finally:
        left_over = run.bed.down()
        if left_over:
            print(f"bench/mqtt_cluster.py: the bed left {left_over}", file=sys.stderr)


if __name__ == "__main__":
    main()
