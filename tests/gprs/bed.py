"""The GPRS test bed: network namespaces that this module makes and removes.

Layout for a bed tagged T, made by the process P (all names start with
"qg-P-T-": unique per run, as several checkouts, and several runs of one,
may build beds at once on one machine; and no name of a run is the start
of another's):
  qg-P-T-net      a bridge br0 and, per host, the far end of its veth pair
                  ("p-centre", "p-t1", ...); the nftables table of the faults
  qg-P-T-centre   eth0 198.18.0.1/15, where the host program runs
  qg-P-T-t1 ...   eth0 with one address per terminal, 198.18.N.1 upward
and a work directory of its own, /tmp/qg-P-XXXXXXXX (mkdtemp; short, for
the vde sockets' paths).
Every address is in 198.18.0.0/15 and exists only inside these namespaces;
the root namespace gets no interface, route or rule. Neighbours are static
(the centre knows every terminal address, each terminal knows the centre).

Faults:
  delay(host, ms, jitter)  both directions of the host's link, through a
                           vde_switch hub and wirefilter (no netem here): the
                           host's veth end moves to a bridge of its own with
                           tap A; tap B goes on br0; wirefilter joins the hub
                           on A to B
  loss(host, percent)      nftables drops that share of the IP frames to and
                           from the host, at random
  blackhole(addr)          nftables drops every frame from and to addr
Teardown ends the processes inside the namespaces (found by namespace, so
only ours), deletes the namespaces and with them every interface and table,
and removes the work directory. up() first removes what aborted runs left:
namespaces and work directories whose process P has ended.
"""
import os
import re
import shutil
import subprocess
import tempfile
import time

CENTRE_ADDR = "198.18.0.1"
PREFIX_LEN = 15
TABLE = "qgbed"


class BedError(Exception):
    pass


def run(argv, stdin=None):
    r = subprocess.run(argv, input=stdin, capture_output=True, text=True)
    if r.returncode != 0:
        raise BedError(f"{' '.join(argv)}: {r.stderr.strip() or r.returncode}")
    return r.stdout


def netns_list():
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def unavailable(tag):
    """Why namespaces cannot be had here, or None."""
    if os.geteuid() != 0:
        return "not root: network namespaces need root"
    probe = f"qg-{os.getpid()}-{tag}-probe"
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    r = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if r.returncode != 0:
        return f"ip netns add failed: {r.stderr.strip()}"
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def missing_tools():
    return [t for t in ("ip", "nft", "vde_switch", "wirefilter") if not shutil.which(t)]


def alive(pid):
    return os.path.exists(f"/proc/{pid}")


def kill_inside(namespaces):
    """Ends every process inside the namespaces, TERM first, then KILL."""
    for sig in ("-TERM", "-KILL"):
        pids = []
        for n in namespaces:
            pids += subprocess.run(["ip", "netns", "pids", n], capture_output=True,
                                   text=True).stdout.split()
        if not pids:
            break
        subprocess.run(["kill", sig] + pids, capture_output=True)
        for _ in range(50):
            if not any(alive(p) for p in pids):
                break
            time.sleep(0.1)


def remove_abandoned():
    """Removes the beds of runs that ended without their teardown (killed,
    or CTest's timeout): namespaces "qg-P-..." and work directories
    /tmp/qg-P-... whose process P has gone. Live beds, also other
    checkouts', keep theirs."""
    dead = [n for n in netns_list()
            if (m := re.fullmatch(r"qg-(\d+)-.+", n)) and not alive(m.group(1))]
    kill_inside(dead)
    for n in dead:
        subprocess.run(["ip", "netns", "del", n], capture_output=True)
    tmp = tempfile.gettempdir()
    for d in os.listdir(tmp):
        m = re.fullmatch(r"qg-(\d+)-.{8}", d)
        if m and not alive(m.group(1)):
            shutil.rmtree(os.path.join(tmp, d), ignore_errors=True)


class Bed:
    def __init__(self, tag):
        self.prefix = f"qg-{os.getpid()}-{tag}-"
        self.workdir = None  # made by up()
        self.hosts = {}  # name -> addresses
        self.macs = {}

    def ns(self, host):
        return self.prefix + host

    def exec_argv(self, host, argv):
        return ["ip", "netns", "exec", self.ns(host)] + list(argv)

    def ip(self, host, *args, batch=None):
        if batch is not None:
            return run(["ip", "-n", self.ns(host), "-batch", "-"], stdin=batch)
        return run(["ip", "-n", self.ns(host)] + list(args))

    def nft(self, script):
        return run(["ip", "netns", "exec", self.ns("net"), "nft", "-f", "-"], stdin=script)

    # ---- up and down ---------------------------------------------------------

    def up(self, terminal_addresses):
        """terminal_addresses: per terminal namespace, its number of addresses."""
        remove_abandoned()
        self.down()
        # vde sockets want short paths: a directory of its own under /tmp.
        self.workdir = tempfile.mkdtemp(prefix=f"qg-{os.getpid()}-")
        self.hosts = {"centre": [CENTRE_ADDR]}
        for i, count in enumerate(terminal_addresses, start=1):
            self.hosts[f"t{i}"] = [f"198.18.{i}.{j}" for j in range(1, count + 1)]
        for host in ["net"] + list(self.hosts):
            run(["ip", "netns", "add", self.ns(host)])
            # No IPv6 chatter on the delayed links.
            run(self.exec_argv(host, ["sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1",
                                      "net.ipv6.conf.default.disable_ipv6=1"]))
            run(["ip", "-n", self.ns(host), "link", "set", "lo", "up"])
        self.ip("net", "link", "add", "br0", "type", "bridge")
        self.ip("net", "link", "set", "br0", "up")
        for host, addrs in self.hosts.items():
            self.ip("net", "link", "add", f"p-{host}", "type", "veth", "peer", "name", "eth0",
                    "netns", self.ns(host))
            self.ip("net", "link", "set", f"p-{host}", "master", "br0", "up")
            self.ip(host, batch="".join(f"addr add {a}/{PREFIX_LEN} dev eth0\n" for a in addrs) +
                    "link set eth0 up\n")
            self.macs[host] = self.ip(host, "-br", "link", "show", "eth0").split()[2]
        centre_neigh = ""
        for host, addrs in self.hosts.items():
            if host == "centre":
                continue
            centre_neigh += "".join(f"neigh replace {a} lladdr {self.macs[host]} dev eth0 "
                                    f"nud permanent\n" for a in addrs)
            self.ip(host, "neigh", "replace", CENTRE_ADDR, "lladdr", self.macs["centre"], "dev",
                    "eth0", "nud", "permanent")
        self.ip("centre", batch=centre_neigh)
        self.nft(f"""
table bridge {TABLE} {{
  set blackholed {{ type ipv4_addr; }}
  chain forward {{
    type filter hook forward priority 0; policy accept;
    ip saddr @blackholed drop
    ip daddr @blackholed drop
  }}
}}
""")

    def down(self):
        """Removes everything of this bed; returns what could not be removed."""
        ours = [n for n in netns_list() if n.startswith(self.prefix)]
        kill_inside(ours)
        for n in ours:
            subprocess.run(["ip", "netns", "del", n], capture_output=True)
        if self.workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)
        return self.leftovers()

    def leftovers(self):
        left = [n for n in netns_list() if n.startswith(self.prefix)]
        if self.workdir and os.path.exists(self.workdir):
            left.append(self.workdir)
        return left

    # ---- faults ----------------------------------------------------------------

    def delay(self, host, ms, jitter):
        a, b, br = f"ta-{host}", f"tb-{host}", f"bd-{host}"
        sock = os.path.join(self.workdir, f"vde-{host}")
        self.ip("net", batch=f"tuntap add {a} mode tap\ntuntap add {b} mode tap\n"
                             f"link add {br} type bridge\n"
                             f"link set p-{host} nomaster\nlink set p-{host} master {br}\n"
                             f"link set {a} master {br}\nlink set {b} master br0\n"
                             f"link set {a} up\nlink set {b} up\nlink set {br} up\n")
        with open(os.path.join(self.workdir, f"vde-{host}.log"), "w") as log:
            subprocess.run(self.exec_argv("net", ["vde_switch", "--daemon", "--hub", "--tap", a,
                                                  "--sock", sock]),
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)
        with open(os.path.join(self.workdir, f"wirefilter-{host}.log"), "w") as log:
            subprocess.run(self.exec_argv("net", [
                "setsid", "-f", "sh", "-c",
                f"sleep infinity | wirefilter -v {sock}:tap://{b} -d {ms}+{jitter}"]),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)
        # The taps have carrier once vde_switch and wirefilter hold them.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            links = self.ip("net", "-br", "link", "show")
            if all("NO-CARRIER" not in line for line in links.splitlines()
                   if line.split()[0] in (a, b)):
                return
            time.sleep(0.1)
        raise BedError(f"delay of {host}: the taps got no carrier")

    def loss(self, host, percent):
        self.nft("".join(
            f"add rule bridge {TABLE} forward {way} \"p-{host}\" ether type ip "
            f"numgen random mod 100 < {percent} drop\n" for way in ("iifname", "oifname")))

    def blackhole(self, addr):
        self.nft(f"add element bridge {TABLE} blackholed {{ {addr} }}\n")
