"""The cluster bed: a clustered MQTT broker on network-namespace hosts.

One bed per run, its names unique to it: every namespace is called
"qc-PID-RANDOM-HOST" (PID the process that made it) and its files live in a
directory of its own from mkdtemp, so beds of other checkouts run beside it.
  net        the bridge br0 and, per host, the far end of its veth pair
             ("p-HOST")
  n1 n2 n3   the broker nodes, 198.19.1.N: nats-server, clustered, with
             JetStream (which its MQTT needs: three nodes make a quorum that
             outlives one) and MQTT on port 1883
  c1 ...     the centres, 198.19.2.N
  t1 ...     the terminals, 198.19.3.N
  cl         the clients (subscribers, publishers), 198.19.4.1
Every address is in 198.19.0.0/16 and exists only inside these namespaces;
the root namespace gets no interface, route or rule.

down() ends the processes inside the namespaces (found by namespace, so only
ours), deletes the namespaces and removes the directory. clear_stale()
removes the namespaces of beds whose maker has died without its teardown.
"""
import json
import os
import pwd
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gprs"))
from bed import BedError, netns_list, run  # noqa: E402
from run_bed import Proc  # noqa: E402

NODES = 3
# The cores this process may run on (taskset counts), and the factor its
# bounds take below 8 of them, as the shell suites' (tests/tools/lib.sh):
# only a wait that fails takes its bound.
CORES = len(os.sched_getaffinity(0))
SCALE = 1 if CORES >= 8 else -(-8 // CORES)
MQTT_PORT = 1883
MONITOR_PORT = 8222
ROUTE_PORT = 6222
TOOLS = ("ip", "nats-server", "mosquitto_sub", "mosquitto_pub")
NAME_RE = re.compile(r"^qc-(\d+)-[0-9a-f]+-")


def address(host):
    """The host's address: n1 198.19.1.1, c2 198.19.2.2, t3 198.19.3.3, cl 198.19.4.1."""
    if host == "cl":
        return "198.19.4.1"
    return f"198.19.{'nct'.index(host[0]) + 1}.{int(host[1:])}"


def node_url(i):
    return f"mqtt://{address(f'n{i}')}:{MQTT_PORT}"


def missing_tools():
    return [t for t in TOOLS if not shutil.which(t)]


def unavailable():
    """Why network namespaces cannot be had here, or None."""
    if os.geteuid() != 0:
        return "not root: network namespaces need root"
    probe = f"qc-{os.getpid()}-{secrets.token_hex(3)}-probe"
    r = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if r.returncode != 0:
        return f"ip netns add failed: {r.stderr.strip()}"
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def kill_namespace(ns):
    """Ends every process inside ns, then deletes it."""
    for sig in ("-TERM", "-KILL"):
        pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True,
                              text=True).stdout.split()
        if not pids:
            break
        subprocess.run(["kill", sig] + pids, capture_output=True)
        for _ in range(50):
            if not any(os.path.exists(f"/proc/{p}") for p in pids):
                break
            time.sleep(0.1)
    subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def clear_stale():
    """Removes the namespaces of beds whose maker is no longer running (a run
    killed before its teardown); a live bed's maker runs, so it is left be."""
    for ns in netns_list():
        m = NAME_RE.match(ns)
        if m and not os.path.exists(f"/proc/{m.group(1)}"):
            kill_namespace(ns)


class ClusterBed:
    def __init__(self):
        self.prefix = f"qc-{os.getpid()}-{secrets.token_hex(3)}-"
        self.workdir = tempfile.mkdtemp(prefix="qc-bed-")
        self.hosts = []
        self.procs = []
        self.nodes = {}  # node number -> its nats-server Proc

    def ns(self, host):
        return self.prefix + host

    def exec_argv(self, host, argv):
        return ["ip", "netns", "exec", self.ns(host)] + list(argv)

    def start(self, name, host, argv):
        p = Proc(name, self.exec_argv(host, argv), self.workdir)
        self.procs.append(p)
        return p

    def output(self, host, argv, timeout=30):
        r = subprocess.run(self.exec_argv(host, argv), capture_output=True, text=True,
                           timeout=timeout)
        if r.returncode != 0:
            raise BedError(f"{' '.join(argv)} in {host}: {r.stderr.strip() or r.returncode}")
        return r.stdout

    # ---- up and down ---------------------------------------------------------

    def up(self, centres, terminal_hosts):
        self.hosts = ([f"n{i}" for i in range(1, NODES + 1)] +
                      [f"c{i}" for i in range(1, centres + 1)] +
                      [f"t{i}" for i in range(1, terminal_hosts + 1)] + ["cl"])
        net = self.ns("net")
        for host in ["net"] + self.hosts:
            run(["ip", "netns", "add", self.ns(host)])
            run(["ip", "-n", self.ns(host), "link", "set", "lo", "up"])
        run(["ip", "-n", net, "link", "add", "br0", "type", "bridge"])
        run(["ip", "-n", net, "link", "set", "br0", "up"])
        for host in self.hosts:
            run(["ip", "-n", net, "link", "add", f"p-{host}", "type", "veth", "peer", "name",
                 "eth0", "netns", self.ns(host)])
            run(["ip", "-n", net, "link", "set", f"p-{host}", "master", "br0", "up"])
            run(["ip", "-n", self.ns(host), "-batch", "-"],
                stdin=f"addr add {address(host)}/16 dev eth0\nlink set eth0 up\n")

    def down(self):
        """Removes everything of this bed; returns what could not be removed."""
        for p in self.procs:
            p.kill()
        for ns in netns_list():
            if ns.startswith(self.prefix):
                kill_namespace(ns)
        shutil.rmtree(self.workdir, ignore_errors=True)
        left = [n for n in netns_list() if n.startswith(self.prefix)]
        return left + ([self.workdir] if os.path.exists(self.workdir) else [])

    # ---- the links --------------------------------------------------------------

    def connect_times(self, host, addr, port, count=10):
        """Milliseconds of count TCP connects from host to addr:port (one
        round trip each): the link the bed built, measured."""
        code = ("import socket, sys, time\n"
                "out = []\n"
                f"for _ in range({count}):\n"
                "    t = time.perf_counter()\n"
                f"    socket.create_connection(({addr!r}, {port}), timeout=5).close()\n"
                "    out.append((time.perf_counter() - t) * 1000)\n"
                "print(' '.join(f'{x:.3f}' for x in out))\n")
        return [float(x) for x in self.output(host, [sys.executable, "-c", code]).split()]

    # ---- the broker nodes ----------------------------------------------------------

    def node_config(self, i, ack_wait_s):
        a = address(f"n{i}")
        routes = ", ".join(f"nats://{address(f'n{j}')}:{ROUTE_PORT}" for j in range(1, NODES + 1))
        store = os.path.join(self.workdir, f"n{i}")
        return f"""server_name: n{i}
listen: {a}:4222
http: {a}:{MONITOR_PORT}
jetstream {{ store_dir: "{store}", max_memory_store: 64MB, max_file_store: 1GB }}
cluster {{ name: quarn, listen: {a}:{ROUTE_PORT}, routes: [{routes}] }}
# Every MQTT stream and consumer on all three nodes: a node may die. A QoS 1
# message that a subscriber has not acknowledged comes again after ack_wait.
mqtt {{ listen: {a}:{MQTT_PORT}, stream_replicas: 3, consumer_replicas: 3, ack_wait: "{ack_wait_s}s" }}
"""

    def start_node(self, i, ack_wait_s=5):
        conf = os.path.join(self.workdir, f"n{i}.conf")
        with open(conf, "w") as f:
            f.write(self.node_config(i, ack_wait_s))
        self.nodes[i] = self.start(f"nats-n{i}", f"n{i}", ["nats-server", "-c", conf])

    def start_bridged_node(self, i, hub=2):
        """For comparison: Mosquitto on node i instead, every other node
        bridged to the hub's broker (qc/# both ways, QoS 1): a star, since
        bridges in a ring pass a message round for ever."""
        a = address(f"n{i}")
        conf = os.path.join(self.workdir, f"n{i}.conf")
        text = (f"user {pwd.getpwuid(os.getuid()).pw_name}\nlistener {MQTT_PORT} {a}\n"
                "allow_anonymous true\nlog_dest stderr\nlog_type error\nlog_type warning\n")
        if i != hub:
            text += (f"connection n{i}-to-n{hub}\naddress {address(f'n{hub}')}:{MQTT_PORT}\n"
                     "topic qc/# both 1\ncleansession false\nbridge_protocol_version mqttv311\n"
                     "try_private true\nnotifications false\nrestart_timeout 1\n")
        with open(conf, "w") as f:
            f.write(text)
        self.nodes[i] = self.start(f"mosquitto-n{i}", f"n{i}", ["mosquitto", "-c", conf])

    def kill_node(self, i):
        """SIGKILL, as a machine that dies: no goodbye to anyone."""
        self.nodes[i].kill()

    def monitor(self, node, path):
        """The JSON of a node's monitoring endpoint, asked from the clients' host."""
        code = ("import urllib.request, sys\n"
                f"print(urllib.request.urlopen('http://{address(f'n{node}')}:{MONITOR_PORT}{path}',"
                " timeout=3).read().decode())\n")
        return json.loads(self.output("cl", [sys.executable, "-c", code]))

    def wait_quorum(self, nodes, timeout):
        """Until each of nodes has joined the cluster and knows one JetStream
        leader; the leader's name."""
        deadline = time.monotonic() + timeout * SCALE
        last = "no answer"
        while time.monotonic() < deadline:
            try:
                leaders = set()
                for i in nodes:
                    meta = self.monitor(i, "/jsz").get("meta_cluster", {})
                    leaders.add(meta.get("leader", ""))
                    if self.monitor(i, "/healthz").get("status") != "ok":
                        raise BedError(f"n{i} not healthy")
                if len(leaders) == 1 and "" not in leaders:
                    return leaders.pop()
                last = f"JetStream leaders {sorted(leaders)}"
            except (BedError, ValueError, subprocess.SubprocessError) as e:
                last = str(e)
            time.sleep(0.3)
        raise BedError(f"no JetStream quorum of {sorted(nodes)} within {timeout * SCALE} s: {last}")

    def stream_leaders(self, node):
        """Who leads each MQTT stream, as node node sees it: name -> server."""
        out = {}
        for acc in self.monitor(node, "/jsz?streams=true").get("account_details", []):
            for s in acc.get("stream_detail", []):
                out[s["name"]] = s.get("cluster", {}).get("leader", "")
        return out

    def consumer_leaders(self, node):
        """Who leads the consumers of the MQTT streams (one per QoS 1
        subscription), as node node sees it: server -> how many."""
        out = {}
        for acc in self.monitor(node, "/jsz?consumers=true").get("account_details", []):
            for s in acc.get("stream_detail", []):
                for c in s.get("consumer_detail", []) or []:
                    leader = c.get("cluster", {}).get("leader", "")
                    out[leader] = out.get(leader, 0) + 1
        return out

    # ---- MQTT clients on the clients' host --------------------------------------------

    def mqtt_args(self, node):
        return ["-h", address(f"n{node}"), "-p", str(MQTT_PORT), "-V", "mqttv311"]

    def publish(self, node, topic, payload, *extra):
        self.output("cl", ["mosquitto_pub"] + self.mqtt_args(node) +
                    ["-q", "1", "-t", topic, "-m", payload] + list(extra))

    def subscriber(self, name, node, *topics, fmt="%t %p"):
        """A QoS 1 subscriber on node printing a line per message ("TOPIC
        PAYLOAD"; fmt: mosquitto_sub's -F)."""
        argv = ["mosquitto_sub"] + self.mqtt_args(node) + ["-q", "1", "-i", name, "-F", fmt]
        for t in topics:
            argv += ["-t", t]
        return self.start(name, "cl", argv)

    def retained(self, node, topics, count, timeout=10):
        """The retained messages of topics on node: {topic: payload}, once count
        came or after timeout."""
        argv = ["mosquitto_sub"] + self.mqtt_args(node) + [
            "--retained-only", "-C", str(count), "-W", str(timeout), "-F", "%t %p"]
        for t in topics:
            argv += ["-t", t]
        r = subprocess.run(self.exec_argv("cl", argv), capture_output=True, text=True,
                           timeout=timeout + 10)
        out = {}
        for line in r.stdout.splitlines():
            topic, _, payload = line.partition(" ")
            out[topic] = payload
        return out
