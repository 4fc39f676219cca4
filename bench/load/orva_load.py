#!/usr/bin/env python3
"""Load, slow clients and faults against a built orva-web, with figures.

    orva_load.py (--short | --full) [--only PHASES] [--gen-station TOOL] [--keep] ORVA_WEB

Builds nothing: ORVA_WEB is the path of a built orva-web. Every station the
run needs is written into a temporary directory, every process it starts
listens on 127.0.0.1 only and is stopped at the end, also on failure.

Phases (--only takes a comma-separated list of them):
  wrk     wrk with "Connection: close" at 32 and 256 (short: 128) connections
          against a small static file, /api/status with a fast script and
          /api/radiosondes on a mid-size station; nginx serves the same file
          from the same directory in the same run for comparison.
  slow    idle connections that send nothing while paced normal requests go
          on: latency of the normal requests, threads and memory, the time
          until the idle connections are dropped, and the recovery.
  faults  clients that close before reading a 2 MiB answer; a control script
          that is killed by a signal or never ends; station files rewritten,
          truncated and replaced while requests run; a sondes directory of
          10,000 entries with dangling links, unreadable files and a FIFO;
          low limits on descriptors and on processes/threads.

--short: a few seconds per run and fewer connections, for the test suite;
it fails (exit 1) only when the server dies, answers with broken or missing
responses, or does not recover. --full: the figures (20 s wrk runs, 2000
idle connections); timings are printed, never asserted.

wrk and nginx are required (Debian packages wrk and nginx). When the run is
root, the faults phase runs the server as nobody: root reads files whatever
their mode and is not held by a process limit.
"""

import argparse
import ctypes
import json
import os
import pwd
import grp
import random
import re
import resource
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor

LOCAL = "127.0.0.1"
NOBODY = 65534
# orva-web keeps up to 4 idle connection threads besides its main thread;
# extra idle ones end after 5 s.
IDLE_THREADS = 1 + 4
IDLE_LINGER = 5

# ---------------------------------------------------------------------------
# Outcome bookkeeping


class Outcome:
    def __init__(self):
        self.failures = []
        self.lines = []  # the figures, printed at the end too

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
            say("FAIL: " + what)
        return ok

    def figure(self, text):
        self.lines.append(text)
        say(text)


def say(text):
    print(text, flush=True)


OUT = Outcome()

# ---------------------------------------------------------------------------
# Processes: every one we start is registered and stopped at the end.

_procs = []
_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _child_setup(uid=None, gid=None):
    def setup():
        if uid is not None:
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)
        # Set after the change of user, which would clear it: a server whose
        # runner was killed does not outlive it.
        _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)

    return setup


def spawn(argv, stdout, stderr, uid=None, gid=None):
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                         start_new_session=True, preexec_fn=_child_setup(uid, gid))
    _procs.append(p)
    return p


def stop_process(p, grace=3.0):
    """Stops a process we started, with its process group (its own session)."""
    if p.poll() is None:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(p.pid, sig)
            except ProcessLookupError:
                break
            try:
                p.wait(timeout=grace)
                break
            except subprocess.TimeoutExpired:
                continue
    try:
        p.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    # Whatever is left in the group (a control script the server started).
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def stop_all():
    while _procs:
        stop_process(_procs.pop())


def free_port():
    with socket.socket() as s:
        s.bind((LOCAL, 0))
        return s.getsockname()[1]


def proc_status(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                k, _, v = line.partition(":")
                fields[k] = v.strip()
    except OSError:
        pass
    return fields


class Server:
    def __init__(self, exe, station, workdir, uid=None, gid=None):
        self.uid, self.gid = uid, gid
        self.port = free_port()
        self.station = station
        self.err_path = os.path.join(workdir, f"orva-web-{self.port}.err")
        with open(os.path.join(workdir, f"orva-web-{self.port}.out"), "wb") as out, \
                open(self.err_path, "wb") as err:
            self.proc = spawn([exe, "-bind", LOCAL, "-port", str(self.port), "-dir", station],
                              out, err, uid, gid)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"orva-web ended at start-up with {self.proc.returncode}")
            try:
                socket.create_connection((LOCAL, self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("orva-web did not start listening")

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def threads(self):
        return int(proc_status(self.pid).get("Threads", "0"))

    def rss_kib(self):
        return int(proc_status(self.pid).get("VmRSS", "0 kB").split()[0])

    def vm_kib(self):
        return int(proc_status(self.pid).get("VmSize", "0 kB").split()[0])

    def hwm_kib(self):
        return int(proc_status(self.pid).get("VmHWM", "0 kB").split()[0])

    def fds(self):
        try:
            return len(os.listdir(f"/proc/{self.pid}/fd"))
        except OSError:
            return -1

    def accept_queue(self):
        """Connections waiting to be accepted (the listening socket's queue)."""
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                port = int(fields[1].rsplit(":", 1)[1], 16)
                if port == self.port and fields[3] == "0A":
                    return int(fields[4].split(":")[1], 16)
        return -1

    def wait_idle_threads(self, seconds):
        """Waits until only the threads an idle server keeps are left."""
        return self.wait_threads(IDLE_THREADS, seconds)

    def wait_threads(self, at_most, seconds):
        """Waits until the thread count is at most `at_most`; the count then.
        Tells where the threads wait when they do not end."""
        deadline = time.monotonic() + seconds
        while True:
            n = self.threads()
            if n <= at_most:
                return n
            if time.monotonic() > deadline:
                say(f"   threads still there: {self.where_threads_wait()}")
                return n
            time.sleep(0.1)

    def where_threads_wait(self):
        places = {}
        try:
            for tid in os.listdir(f"/proc/{self.pid}/task"):
                try:
                    with open(f"/proc/{self.pid}/task/{tid}/wchan") as f:
                        w = f.read().strip() or "running"
                except OSError:
                    w = "?"
                places[w] = places.get(w, 0) + 1
        except OSError:
            pass
        return ", ".join(f"{k} x{v}" for k, v in sorted(places.items()))

    def stop(self):
        stop_process(self.proc)
        if self.proc in _procs:
            _procs.remove(self.proc)


# ---------------------------------------------------------------------------
# HTTP: one request per connection, read to the end, checked for wholeness.


class Reply:
    def __init__(self):
        self.status = None
        self.headers = {}
        self.body = b""
        self.raw = b""
        self.error = None
        self.seconds = 0.0

    def whole(self):
        """A status line, a head, and a body of exactly Content-Length bytes."""
        if self.error or self.status is None:
            return False
        length = self.headers.get("content-length")
        return length is not None and length.isdigit() and int(length) == len(self.body)

    def describe(self):
        if self.error:
            return self.error
        return f"status {self.status}, Content-Length {self.headers.get('content-length')}, " \
               f"body {len(self.body)} bytes, head {self.raw[:80]!r}"


def parse_reply(r):
    head, sep, body = r.raw.partition(b"\r\n\r\n")
    if not sep:
        r.error = f"no end of head in {len(r.raw)} bytes: {r.raw[:80]!r}"
        return r
    lines = head.split(b"\r\n")
    m = re.match(rb"HTTP/1\.1 (\d{3}) \S", lines[0])
    if not m:
        r.error = f"bad status line {lines[0][:80]!r}"
        return r
    r.status = int(m.group(1))
    for line in lines[1:]:
        k, _, v = line.partition(b":")
        r.headers[k.strip().lower().decode("latin-1")] = v.strip().decode("latin-1")
    r.body = body
    return r


def request_bytes(path, method="GET", extra=b""):
    return (f"{method} {path} HTTP/1.1\r\nHost: {LOCAL}\r\nConnection: close\r\n".encode()
            + extra + b"\r\n")



def recv_all(sock, piece):
    """Everything the peer sends until it closes."""
    chunks = []
    while True:
        b = sock.recv(piece)
        if not b:
            return b"".join(chunks)
        chunks.append(b)

def http(port, path, method="GET", timeout=10.0):
    r = Reply()
    t0 = time.monotonic()
    try:
        with socket.create_connection((LOCAL, port), timeout=timeout) as s:
            s.sendall(request_bytes(path, method))
            r.raw = recv_all(s, 262144)
    except OSError as e:
        r.error = f"{type(e).__name__}: {e}"
    r.seconds = time.monotonic() - t0
    if r.error is None:
        if not r.raw:
            r.error = "closed without an answer"
        else:
            parse_reply(r)
    return r


def percentile(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    k = min(len(v) - 1, max(0, int(round(p / 100.0 * len(v) + 0.5)) - 1))
    return v[k]


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


# ---------------------------------------------------------------------------
# Stations


SMALL_FILE = "small.html"
BIG_FILE = "big.bin"
BIG_SIZE = 2097152  # the largest static file still served whole

FAST_SCRIPT = "#!/bin/sh\necho \"$1 ok\"\n"


def write(path, data, mode=None, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    if mode is not None:
        os.chmod(path, mode)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def sonde_record(serial, k, t, alt, rng):
    tm = time.gmtime(t)
    return ('{"serial":"%s","type":"RS41","subtype":"RS41-SGP","frame":%d,'
            '"datetime":"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ","lat":%.6f,"lon":%.6f,'
            '"alt":%.5f,"vel_h":%.1f,"vel_v":%.1f,"heading":%.1f,"temp":%.1f,'
            '"humidity":%.1f,"pressure":%.2f,"sats":%d,"batt":%.1f,"freq":403.000,'
            '"snr":%.1f}\n') % (
        serial, k, tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
        rng.randrange(1000), 48.1 + k * 1e-5, 11.5 + k * 2e-5, alt, 8 + rng.random() * 4,
        5 + rng.random(), rng.random() * 360, 15 - min(alt, 11000) * 0.0065,
        max(0.0, 80 - alt / 400), 1013.25 * 2.718 ** (-alt / 8434), 8 + rng.randrange(5),
        2.6 + rng.randrange(5) / 10, 5 + rng.random() * 20)


def write_sondes(sondes_dir, files, records, seed=1):
    """Per-sonde logs of whole flights, one record of about 300 bytes a frame."""
    rng = random.Random(seed)
    os.makedirs(sondes_dir, exist_ok=True)
    total = 0
    base = 1714557600
    for i in range(files):
        serial = "%s%07d" % ("PQRSTUVWXY"[rng.randrange(10)], rng.randrange(10 ** 7))
        t0 = base + i * 43200
        alt, burst, out = 400.0, 28000 + rng.random() * 6000, []
        for k in range(records):
            alt = alt + 5 if alt < burst else max(120.0, alt - 15)
            if k == records // 2:
                burst = alt  # the second half falls
            out.append(sonde_record(serial, k, t0 + k, alt, rng))
        data = "".join(out).encode()
        total += len(data)
        write(os.path.join(sondes_dir, serial + ".json"), data, mtime=t0 + records)
    return total


def write_station(root, sonde_files, sonde_records, gen_tool=None):
    os.makedirs(root, exist_ok=True)
    small = ("<!doctype html><title>station</title><body><h1>Station</h1>"
             + "<p>radiosonde receiver status page</p>" * 24 + "</body>\n")
    write(f"{root}/web/{SMALL_FILE}", small[:1024])
    write(f"{root}/web/index.html", small[:1024])
    write(f"{root}/web/{BIG_FILE}", bytes(random.Random(2).randbytes(BIG_SIZE)))
    write(f"{root}/orva.sh", FAST_SCRIPT, mode=0o755)
    log = []
    for i in range(3000):
        ch = i % 4
        word = "starting" if i % 7 else "stopping"
        log.append(f"2024-05-01 10:{i // 60 % 60:02d}:{i % 60:02d} {word} decoder channel {ch} rs41\n")
    write(f"{root}/logs/orva.log", "".join(log))
    write(f"{root}/pidfiles/orva.pid", "4242\n")
    write(f"{root}/config.ini", "[station]\ncall=N0CALL\nlat=48.1\nlon=11.5\n" * 20)
    write(f"{root}/offset_cache.txt", "402.000 -1.2\n403.000 0.4\n" * 50)
    points = ",".join(f"[{400 + i * 0.005:.3f},{-90 + (i % 50) * 0.3:.1f}]" for i in range(2000))
    write(f"{root}/data/spectrum_live.json", '{"points":[' + points + "]}")
    write(f"{root}/data/scan_peaks.json", '{"peaks":[[403.0,-60.1],[404.5,-71.2]]}')
    os.makedirs(f"{root}/run", exist_ok=True)
    os.chmod(f"{root}/run", 0o1777)
    if sonde_files:
        if gen_tool:
            subprocess.run([gen_tool, root, str(sonde_files), str(sonde_records), "1"],
                           check=True, stdout=subprocess.DEVNULL, timeout=600)
            return sum(e.stat().st_size for e in os.scandir(f"{root}/logs/sondes"))
        return write_sondes(f"{root}/logs/sondes", sonde_files, sonde_records)
    os.makedirs(f"{root}/logs/sondes", exist_ok=True)
    return 0


def open_tree_to_others(root):
    """Lets another user (nobody) read the station and run its script."""
    for dirpath, dirnames, filenames in os.walk(root):
        os.chmod(dirpath, os.stat(dirpath).st_mode | 0o755)
        for n in filenames:
            p = os.path.join(dirpath, n)
            if not os.path.islink(p):
                os.chmod(p, os.stat(p).st_mode | 0o444)
    parent = os.path.dirname(root)
    os.chmod(parent, os.stat(parent).st_mode | 0o711)


# ---------------------------------------------------------------------------
# wrk and nginx


def parse_wrk(text):
    def num(pattern, default=0.0):
        m = re.search(pattern, text, re.M)
        return float(m.group(1)) if m else default

    def latency(p):
        m = re.search(r"^\s+%d%%\s+([\d.]+)(us|ms|s)\b" % p, text, re.M)
        if not m:
            return float("nan")
        return float(m.group(1)) * {"us": 1e-6, "ms": 1e-3, "s": 1.0}[m.group(2)]

    errors = {}
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    if m:
        errors = dict(zip(("connect", "read", "write", "timeout"), map(int, m.groups())))
    non2xx = int(num(r"Non-2xx or 3xx responses: (\d+)"))
    if non2xx:
        errors["status"] = non2xx
    return {
        "rps": num(r"^Requests/sec:\s+([\d.]+)"),
        "requests": int(num(r"^\s+(\d+) requests in")),
        "p50": latency(50),
        "p99": latency(99),
        "errors": errors,
    }


WRK_TIMEOUT = 10  # seconds; an answer later than this counts as an error


def cpu_seconds(pids):
    """User and system time of processes (each with all its threads, also
    those that have ended)."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def with_children(pid):
    pids = [pid]
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                pids += [int(x) for x in f.read().split()]
    except OSError:
        pass
    return pids


def run_wrk(url, conns, seconds, lua, server_pids):
    """One wrk run; also the server's CPU time per request, a figure that
    other work on the machine disturbs less than the rate."""
    argv = ["wrk", "-t", str(min(2, conns)), "-c", str(conns), "-d", f"{seconds}s",
            "--timeout", f"{WRK_TIMEOUT}s", "--latency", "-s", lua, url]
    cpu0 = cpu_seconds(server_pids)
    p = subprocess.run(argv, capture_output=True, text=True, timeout=seconds + 60)
    cpu = cpu_seconds(server_pids) - cpu0
    res = parse_wrk(p.stdout)
    res["cpu_us"] = cpu / res["requests"] * 1e6 if res["requests"] else float("nan")
    if p.returncode != 0 or res["requests"] == 0:
        res["errors"]["wrk"] = 1
        say(f"wrk failed ({p.returncode}): {p.stdout[-400:]} {p.stderr[-400:]}")
    return res


def combine(runs):
    """Runs of one target taken at different times: mean rate, worst p99."""
    return {
        "rps": sum(r["rps"] for r in runs) / len(runs),
        "cpu_us": sum(r["cpu_us"] for r in runs) / len(runs),
        "requests": sum(r["requests"] for r in runs),
        "p50": max(r["p50"] for r in runs),
        "p99": max(r["p99"] for r in runs),
        "errors": {k: sum(r["errors"].get(k, 0) for r in runs)
                   for k in set().union(*(r["errors"] for r in runs))},
        "runs": runs,
    }


def start_nginx(workdir, web_dir, lifetime):
    port = free_port()
    ng = os.path.join(workdir, "nginx")
    os.makedirs(ng, exist_ok=True)
    user = ""
    if os.geteuid() == 0:
        # Workers would otherwise switch to nobody, who cannot enter the
        # temporary directory: they run as the runner does.
        user = "user %s %s;\n" % (pwd.getpwuid(os.geteuid()).pw_name,
                                  grp.getgrgid(os.getegid()).gr_name)
    temp = "".join(f"  {k}_temp_path {ng}/{k};\n"
                   for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    conf = (f"{user}worker_processes auto;\ndaemon off;\nmaster_process on;\n"
            f"pid {ng}/nginx.pid;\nerror_log {ng}/error.log;\n"
            "events { worker_connections 4096; }\n"
            "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
            "  default_type text/html;\n" + temp +
            f"  server {{\n    listen {LOCAL}:{port};\n    root {web_dir};\n  }}\n}}\n")
    write(f"{ng}/nginx.conf", conf)
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    with open(f"{ng}/stderr", "wb") as err:
        # Under timeout(1), which ends the whole group (master and workers)
        # when its time is up: should this run be killed outright, nginx
        # does not outlive it for long.
        p = spawn(["timeout", "-s", "KILL", str(lifetime), nginx, "-p", ng + "/",
                   "-e", f"{ng}/error.log", "-c", f"{ng}/nginx.conf"], subprocess.DEVNULL, err)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if p.poll() is not None:
            raise RuntimeError("nginx ended at start-up: " + open(f"{ng}/error.log").read()[-500:])
        r = http(port, "/" + SMALL_FILE, timeout=1)
        if r.whole() and r.status == 200:
            with open(f"{ng}/nginx.pid") as f:
                master = int(f.read())
            return p, port, with_children(master)
        time.sleep(0.05)
    raise RuntimeError("nginx did not start")


def phase_wrk(args, exe, workdir):
    say("== wrk: requests/s, latency and errors, with Connection: close")
    seconds = 20 if args.full else 3
    # The short run asks less of a machine that may be busy with other work.
    conns = (32, 256) if args.full else (32, 128)
    files, records = (100, 2000) if args.full else (20, 400)
    station = os.path.join(workdir, "wrk-station")
    t0 = time.monotonic()
    total = write_station(station, files, records, args.gen_station)
    say(f"mid-size station: {files} sonde logs, {total / 1e6:.1f} MB, written in "
        f"{time.monotonic() - t0:.1f} s")
    lua = os.path.join(workdir, "close.lua")
    write(lua, 'wrk.headers["Connection"] = "close"\n')

    srv = Server(exe, station, workdir)
    ngx, ngx_port, ngx_pids = start_nginx(workdir, os.path.join(station, "web"),
                                lifetime=30 * seconds * 2 + 300)
    rows = []
    try:
        r = http(srv.port, "/api/radiosondes")
        OUT.check(r.whole() and r.status == 200 and r.body.count(b'"serial"') == files,
                  f"/api/radiosondes lists {files} sondes before the load: {r.describe()}")
        targets = [
            ("static " + SMALL_FILE, srv.port, "/" + SMALL_FILE, ngx_port),
            ("/api/status", srv.port, "/api/status", None),
            (f"/api/radiosondes ({files} logs)", srv.port, "/api/radiosondes", None),
        ]
        for name, port, path, ref_port in targets:
            for c in conns:
                ours, ref = [], []
                url = f"http://{LOCAL}:{port}{path}"
                if ref_port:
                    # nginx, orva-web, then (full) orva-web, nginx: a load
                    # that drifts over the runs weighs on both alike.
                    ref_url = f"http://{LOCAL}:{ref_port}{path}"
                    order = [(ref, ref_url, ngx_pids), (ours, url, [srv.pid])]
                    if args.full:
                        order += [order[1], order[0]]
                    for into, u, pids in order:
                        into.append(run_wrk(u, c, seconds, lua, pids))
                else:
                    ours.append(run_wrk(url, c, seconds, lua, [srv.pid]))
                res = combine(ours)
                ref = combine(ref) if ref else None
                rows.append((name, c, res, ref))
                errs = sum(res["errors"].values())
                say(f"  {name} c={c}: {res['rps']:.0f} req/s, p50 {ms(res['p50'])}, "
                    f"p99 {ms(res['p99'])}, errors {res['errors'] or 0}"
                    + (f"; nginx {ref['rps']:.0f} req/s, p99 {ms(ref['p99'])}, "
                       f"errors {ref['errors'] or 0}" if ref else ""))
                OUT.check(errs == 0, f"wrk {name} at {c} connections: errors {res['errors']}")
                OUT.check(srv.alive(), f"orva-web alive after {name} at {c} connections")
                after = http(srv.port, "/" + SMALL_FILE)
                OUT.check(after.whole() and after.status == 200,
                          f"orva-web answers after {name} at {c}: {after.describe()}")
        # A connection that waited in the kernel for room in the listen
        # queue may reach the server only after wrk has gone, without its
        # request: its thread is busy until the receive time-out.
        threads_after = srv.wait_idle_threads(10 + IDLE_LINGER + 10)
        OUT.check(threads_after <= IDLE_THREADS,
                  f"threads back to at most {IDLE_THREADS} after the wrk runs (now {threads_after})")
        peak = srv.hwm_kib()
    finally:
        srv.stop()
        stop_process(ngx)
        if ngx in _procs:
            _procs.remove(ngx)

    OUT.figure("")
    OUT.figure(f"wrk, {seconds} s per run, 2 threads, Connection: close, errors counting "
               f"answers later than {WRK_TIMEOUT} s"
               + (" (static file: runs in the order nginx, orva-web, orva-web, nginx; mean "
                  "req/s, worst p50/p99)" if args.full else "")
               + f"; peak RSS of orva-web over all runs {mib(peak)}")
    OUT.figure("| target | conns | orva-web req/s | p50 | p99 | errors | CPU/req | nginx req/s "
               "| p50 | p99 | errors | CPU/req | ratio orva-web/nginx |")
    OUT.figure("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name, c, res, ref in rows:
        e = sum(res["errors"].values())
        if ref and ref["rps"]:
            tail = (f"{ref['rps']:.0f} | {ms(ref['p50'])} | {ms(ref['p99'])} | "
                    f"{sum(ref['errors'].values())} | {ref['cpu_us']:.0f} us | "
                    f"{res['rps'] / ref['rps']:.2f}")
        else:
            tail = "- | - | - | - | - | -"
        OUT.figure(f"| {name} | {c} | {res['rps']:.0f} | {ms(res['p50'])} | {ms(res['p99'])} | "
                   f"{e} | {res['cpu_us']:.0f} us | {tail} |")
    for name, c, res, ref in rows:
        if ref and c == 32:
            met = res["rps"] >= ref["rps"]
            OUT.figure(f"goal (static file at 32 connections, orva-web >= nginx): "
                       f"{'met' if met else 'NOT met'} ({res['rps']:.0f} vs {ref['rps']:.0f} req/s)")


# ---------------------------------------------------------------------------
# Slow clients


def raise_own_descriptor_limit(need):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = hard if hard == resource.RLIM_INFINITY else min(hard, max(soft, need))
    if want > soft:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Pacer:
    """Normal requests at a steady pace on a thread; latencies and failures."""

    def __init__(self, port, path, interval):
        self.port, self.path, self.interval = port, path, interval
        self.latencies, self.failures = [], []
        self._stop = threading.Event()
        self._t = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            r = http(self.port, self.path, timeout=15)
            if r.whole() and r.status == 200:
                self.latencies.append(r.seconds)
            else:
                self.failures.append(r.describe())
            self._stop.wait(self.interval)

    def __enter__(self):
        self._t.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._t.join(30)


def open_idle(srv, n, batch=10, timeout=5.0):
    """n connections that send nothing; their sockets and connect times.

    Opened a batch at a time, each batch once the server has taken the one
    before (its listen queue is empty again): a burst would only measure how
    long the kernel keeps connections waiting for room in the listen queue.
    (Connections that have sent nothing wait apart from that queue, as the
    server accepts a connection once its request has come or a second has
    passed.)"""
    socks, opened = [], []
    while len(socks) < n:
        for _ in range(min(batch, n - len(socks))):
            s = socket.socket()
            s.settimeout(timeout)
            try:
                s.connect((LOCAL, srv.port))
            except OSError:
                s.close()
                continue
            s.setblocking(False)
            socks.append(s)
            opened.append(time.monotonic())
        # Not past 8 s from the first: the first ones are dropped at 10 s.
        deadline = min(time.monotonic() + 3, opened[0] + 8 if opened else float("inf"))
        while srv.accept_queue() > 0 and time.monotonic() < deadline:
            time.sleep(0.002)
    return socks, opened


def wait_dropped(socks, opened, seconds):
    """Waits until the server has closed each socket; the seconds each lived."""
    sel = selectors.DefaultSelector()
    for i, s in enumerate(socks):
        sel.register(s, selectors.EVENT_READ, i)
    lived = {}
    deadline = time.monotonic() + seconds
    while len(lived) < len(socks) and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.5):
            i = key.data
            try:
                data = socks[i].recv(1024)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            lived[i] = time.monotonic() - opened[i]
            sel.unregister(socks[i])
            if data:
                OUT.check(False, f"an idle connection was sent {data[:60]!r}")
    sel.close()
    return lived


def phase_slow(args, exe, workdir):
    n_idle = 2000 if args.full else 1000
    say(f"== slow clients: {n_idle} connections that send nothing, normal requests every 20 ms")
    station = os.path.join(workdir, "slow-station")
    write_station(station, 5, 50)
    limit = raise_own_descriptor_limit(n_idle + 200)
    if limit < n_idle + 200:
        n_idle = max(100, limit - 200)
        say(f"   only {n_idle} idle connections: this run may open {limit} descriptors")
    srv = Server(exe, station, workdir)
    try:
        http(srv.port, "/" + SMALL_FILE)
        srv.wait_idle_threads(5)
        idle_threads, idle_rss, idle_vm = srv.threads(), srv.rss_kib(), srv.vm_kib()
        at = {}
        with Pacer(srv.port, "/" + SMALL_FILE, 0.02) as pacer:
            time.sleep(0.5)
            socks, opened = [], []
            for target in sorted({min(1000, n_idle), n_idle}):
                s, o = open_idle(srv, target - len(socks))
                socks += s
                opened += o
                # The server accepts a connection that sends nothing about a
                # second after it was made: measured once it holds them all.
                deadline = min(time.monotonic() + 5, opened[0] + 8)
                while srv.threads() < idle_threads + target and time.monotonic() < deadline:
                    time.sleep(0.05)
                at[target] = (srv.threads(), srv.rss_kib(), srv.vm_kib())
            OUT.check(len(socks) == n_idle, f"{n_idle} idle connections opened ({len(socks)})")
            lived = wait_dropped(socks, opened, 10 + 15)
            for s in socks:
                s.close()
            time.sleep(1.0)  # normal requests go on after the drop
        threads_after = srv.wait_idle_threads(IDLE_LINGER + 10)
        time.sleep(0.5)
        rss_after = srv.rss_kib()
        alive = srv.alive()
    finally:
        srv.stop()

    times = sorted(lived.values())
    OUT.check(alive, "orva-web alive after the slow clients")
    OUT.check(not pacer.failures,
              f"normal requests answered during the slow clients "
              f"({len(pacer.failures)} failed: {pacer.failures[:3]})")
    OUT.check(len(lived) == len(socks),
              f"idle connections dropped by the server ({len(lived)} of {len(socks)} within 25 s)")
    OUT.check(threads_after <= IDLE_THREADS,
              f"threads back to at most {IDLE_THREADS} after the drop (now {threads_after})")
    # The heap may keep a little of what a thousand threads used; it must not
    # keep what they held.
    peak_rss = max(v[1] for v in at.values())
    OUT.check(rss_after <= idle_rss + max(8192, (peak_rss - idle_rss) // 4),
              f"memory back near idle after the drop ({mib(rss_after)}, idle {mib(idle_rss)})")

    OUT.figure("")
    OUT.figure(f"slow clients: {n_idle} idle connections, normal requests every 20 ms")
    OUT.figure(f"| figure | value |")
    OUT.figure(f"|---|---|")
    OUT.figure(f"| normal requests answered | {len(pacer.latencies)} of "
               f"{len(pacer.latencies) + len(pacer.failures)} |")
    OUT.figure(f"| normal requests p50 / p99 / max | {ms(percentile(pacer.latencies, 50))} / "
               f"{ms(percentile(pacer.latencies, 99))} / "
               f"{ms(max(pacer.latencies) if pacer.latencies else float('nan'))} |")
    OUT.figure(f"| idle: threads, RSS, VmSize | {idle_threads}, {mib(idle_rss)}, {mib(idle_vm)} |")
    for target, (th, rss, vm) in sorted(at.items()):
        OUT.figure(f"| {target} open: threads, RSS, VmSize | {th}, {mib(rss)}, {mib(vm)} "
                   f"({(rss - idle_rss) / max(1, th - idle_threads):.1f} KiB RSS a connection) |")
    if times:
        OUT.figure(f"| idle connection dropped after (min / median / max) | {times[0]:.2f} s / "
                   f"{percentile(times, 50):.2f} s / {times[-1]:.2f} s |")
    OUT.figure(f"| after the drop: threads, RSS | {threads_after}, {mib(rss_after)} |")


def phase_stalled(args, exe, workdir):
    """Clients that ask for a large answer and never read it: the answer goes
    out from the file, so they cost the server almost no memory, and each is
    dropped after the send time-out (30 s without progress)."""
    n = 20
    say(f"== stalled readers: {n} clients that never read a 60 MiB log or a 1.5 MiB page")
    station = os.path.join(workdir, "stalled-station")
    write_station(station, 0, 0)
    line = (b'{"datetime":"2024-05-01T10:00:00Z","lat":48.1,"lon":11.5,"alt":1000,'
            b'"note":"' + b"n" * 180 + b'"}\n')
    write(f"{station}/logs/sondes/BIG.json", line * (60 * 1024 * 1024 // len(line)))
    write(f"{station}/web/large.html", b"x" * (1536 * 1024))
    srv = Server(exe, station, workdir)
    results = {}
    try:
        for path in ("/api/sonde.log?serial=BIG", "/large.html"):
            http(srv.port, "/" + SMALL_FILE)
            srv.wait_idle_threads(IDLE_LINGER + 5)
            idle_rss = srv.rss_kib()
            socks = []
            for _ in range(n):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect((LOCAL, srv.port))
                s.sendall(request_bytes(path))
                socks.append(s)
            opened = [time.monotonic()] * n
            peak = 0
            until = time.monotonic() + 3
            while time.monotonic() < until:
                peak = max(peak, srv.rss_kib())
                time.sleep(0.05)
            ok = http(srv.port, "/" + SMALL_FILE).whole()
            # A closed connection whose answer the client never took stays
            # open on the client's side (the server's end of it waits to
            # send): the threads that served them show when they are dropped.
            until = time.monotonic() + 30 + 15
            while srv.threads() > IDLE_THREADS and time.monotonic() < until:
                time.sleep(0.2)
            dropped = time.monotonic() - opened[0] if srv.threads() <= IDLE_THREADS else None
            for s in socks:
                s.close()
            results[path] = (idle_rss, peak, ok, dropped)
        alive = srv.alive()
    finally:
        srv.stop()
    OUT.check(alive, "orva-web alive after the stalled readers")
    OUT.figure("")
    OUT.figure(f"stalled readers: {n} clients that never read")
    OUT.figure("| answer | idle RSS | peak RSS | all dropped after |")
    OUT.figure("|---|---|---|---|")
    for path, (idle_rss, peak, ok, dropped) in results.items():
        OUT.check(peak <= 64 * 1024, f"{path}: RSS with {n} stalled readers at most 64 MiB "
                                     f"({mib(peak)})")
        OUT.check(ok, f"{path}: a small page answered beside the stalled readers")
        OUT.check(dropped is not None, f"{path}: every stalled reader dropped within 45 s")
        OUT.figure(f"| {path} | {mib(idle_rss)} | {mib(peak)} | "
                   f"{'-' if dropped is None else f'{dropped:.1f} s'} |")


# ---------------------------------------------------------------------------
# Faults


def faults_early_close(srv, n):
    """Clients that ask for a 2 MiB answer and go away before reading it."""
    def one(i):
        try:
            s = socket.create_connection((LOCAL, srv.port), timeout=5)
            s.sendall(request_bytes("/" + BIG_FILE))
            mode = i % 3
            if mode == 1:
                s.recv(1024)  # the head, then gone
            elif mode == 2:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()  # mode 0: gone at once
        except OSError:
            pass

    with ThreadPoolExecutor(16) as pool:
        list(pool.map(one, range(n)))
    r = http(srv.port, "/" + BIG_FILE)
    ok = r.whole() and r.status == 200 and len(r.body) == BIG_SIZE
    OUT.check(ok, f"2 MiB file still served whole after {n} early closes: {r.describe()}")
    th = srv.wait_idle_threads(IDLE_LINGER + 10)
    OUT.check(th <= IDLE_THREADS,
              f"threads back to at most {IDLE_THREADS} after the early closes (now {th})")
    OUT.check(srv.alive(), "orva-web alive after the early closes")
    return f"{n} clients closed before reading 2 MiB (a third each: at once, after the head, " \
           f"with a reset): alive, next 2 MiB answer whole, threads back to {th}"


def faults_control_script(srv, station, hanging):
    """A script killed by a signal, and one that never ends, while others ask."""
    run = os.path.join(station, "run")
    pids_file = os.path.join(run, "hang.pids")
    script = ("#!/bin/sh\ncase \"$1\" in\n"
              "  status) echo about to die; kill -KILL $$ ;;\n"
              "  stop) echo stopping; kill -TERM $$ ;;\n"
              f"  start) echo $$ >> '{pids_file}'; exec sleep 300 ;;\n"
              "  *) echo \"$1 ok\" ;;\nesac\n")
    write(os.path.join(station, "orva.sh"), script, mode=0o755)
    results = []

    r = http(srv.port, "/api/status")
    OUT.check(r.whole() and r.status == 200 and b'"running":false' in r.body
              and b"about to die" in r.body,
              f"/api/status with a script killed by SIGKILL: {r.describe()} {r.body[:120]!r}")
    r = http(srv.port, "/api/stop", "POST")
    OUT.check(r.whole() and r.status == 500 and r.body.startswith(b"stopping\n"),
              f"POST /api/stop with a script killed by SIGTERM: {r.describe()}")
    results.append("status script killed by SIGKILL: 200, running false; "
                   "stop script killed by SIGTERM: 500 with its output")

    # Scripts that never end hold their requests; everything else goes on.
    held = []
    for _ in range(hanging):
        s = socket.create_connection((LOCAL, srv.port), timeout=5)
        s.sendall(request_bytes("/api/start", "POST"))
        held.append(s)
    deadline = time.monotonic() + 10
    pids = []
    while time.monotonic() < deadline:
        if os.path.exists(pids_file):
            pids = [int(x) for x in open(pids_file).read().split()]
            if len(pids) >= hanging:
                break
        time.sleep(0.05)
    OUT.check(len(pids) == hanging, f"{hanging} never-ending scripts started ({len(pids)})")
    slow = []
    for path, method, want in [("/" + SMALL_FILE, "GET", 200), ("/api/log", "GET", 200),
                               ("/api/restart", "POST", 200), ("/api/radiosondes", "GET", 200),
                               ("/api/config", "GET", 200)] * 4:
        r = http(srv.port, path, method, timeout=10)
        OUT.check(r.whole() and r.status == want,
                  f"{method} {path} while scripts hang: {r.describe()}")
        slow.append(r.seconds)
    for s in held:
        s.setblocking(False)
        try:
            got = s.recv(1)
            OUT.check(False, f"a request held by a never-ending script was answered early {got!r}")
        except BlockingIOError:
            pass
    # Ending the scripts answers the held requests: 500, killed by a signal.
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    answered = 0
    for s in held:
        s.settimeout(10)
        r = Reply()
        try:
            r.raw = recv_all(s, 65536)
            parse_reply(r)
        except OSError as e:
            r.error = str(e)
        s.close()
        if r.whole() and r.status == 500:
            answered += 1
        else:
            OUT.check(False, f"held start request after its script was killed: {r.describe()}")
    th = srv.wait_idle_threads(IDLE_LINGER + 10)
    OUT.check(th <= IDLE_THREADS,
              f"threads back to at most {IDLE_THREADS} after the scripts ended (now {th})")
    write(os.path.join(station, "orva.sh"), FAST_SCRIPT, mode=0o755)
    results.append(f"{hanging} start scripts that never end: 20 other requests answered meanwhile "
                   f"(max {ms(max(slow))}); once killed, {answered} of {hanging} held requests "
                   f"answered 500")
    return "; ".join(results)


ENDPOINTS = ["/", "/page.html", "/api/log?lines=50", "/api/config", "/api/offsets",
             "/api/spectrum", "/api/peaks", "/api/radiosondes", "/api/status"]


def ended_short(r):
    """A 200 whose connection ended before its announced length, never past it."""
    length = r.headers.get("content-length")
    return (not r.error and r.status == 200 and length is not None and length.isdigit() and
            len(r.body) < int(length))


def faults_rewrites(srv, station, seconds):
    """Station files rewritten, truncated and replaced while requests run."""
    rng = random.Random(7)
    stop = threading.Event()
    ops = [0]
    sondes = os.path.join(station, "logs", "sondes")
    names = [os.path.join(sondes, f"R{i:07d}.json") for i in range(8)]
    rec = lambda k: sonde_record("R0", k, 1714557600 + k, 100.0 + k, rng)

    def replace(path, data):
        tmp = path + ".tmp"
        write(tmp, data)
        os.replace(tmp, path)

    def in_place(path, data):
        with open(path, "r+b" if os.path.isfile(path) else "wb") as f:
            f.truncate(0)
            f.write(data)

    def writer():
        while not stop.is_set():
            op = rng.randrange(9)
            try:
                if op == 0:
                    in_place(f"{station}/logs/orva.log", "".join(
                        f"starting decoder channel {i % 5} x\n" for i in range(rng.randrange(4000))
                    ).encode())
                elif op == 1:
                    replace(f"{station}/config.ini", b"[a]\nb=1\n" * rng.randrange(30000))
                elif op == 2:
                    p = f"{station}/offset_cache.txt"
                    if os.path.exists(p):
                        os.unlink(p)
                    write(p, b"403.0 0.1\n" * rng.randrange(100))
                elif op == 3:
                    p = f"{station}/data/spectrum_live.json"
                    if rng.randrange(4) == 0:
                        if os.path.lexists(p):
                            os.unlink(p)
                        os.mkfifo(p, 0o644)  # something that is no file at all
                    else:
                        if os.path.lexists(p) and not os.path.isfile(p):
                            os.unlink(p)
                        in_place(p, b"[1.5,2.5]," * rng.randrange(250000))
                elif op == 4:
                    in_place(f"{station}/data/scan_peaks.json", b"" if rng.randrange(2) else
                             b'{"peaks":[[403.0,-60.1]]}')
                elif op in (5, 6):
                    p = rng.choice(names)
                    k = rng.randrange(6)
                    if os.path.islink(p) or k == 5:
                        if os.path.lexists(p):
                            os.unlink(p)
                        if k == 5:
                            os.symlink(p + ".gone", p)
                        else:
                            write(p, "".join(rec(i) for i in range(rng.randrange(200))))
                    elif k == 0 and os.path.exists(p):
                        with open(p, "ab") as f:
                            f.write("".join(rec(i) for i in range(50)).encode())
                    elif k == 1 and os.path.exists(p):
                        os.truncate(p, rng.randrange(os.path.getsize(p) + 1))  # mid-line
                    elif k == 2:
                        replace(p, "".join(rec(i) for i in range(rng.randrange(300))))
                    elif k == 3:
                        in_place(p, "".join(rec(i) for i in range(rng.randrange(300))).encode())
                    else:
                        if os.path.exists(p):
                            os.unlink(p)
                elif op == 7:
                    size = rng.choice([0, 100, 65536, BIG_SIZE, BIG_SIZE + 1])
                    in_place(f"{station}/web/page.html", b"x" * size)
                    replace(f"{station}/web/index.html", b"<p>" + b"y" * rng.randrange(5000))
                else:
                    in_place(f"{station}/pidfiles/orva.pid", b"%d\n" % rng.randrange(10 ** 6))
                ops[0] += 1
            except OSError as e:
                say(f"writer: {e}")
            time.sleep(0.001)

    counts = {"whole": 0, "broken": 0, "ended": 0}
    broken = []
    lock = threading.Lock()

    def reader(k):
        i = k
        while not stop.is_set():
            path = ENDPOINTS[i % len(ENDPOINTS)]
            i += 1
            r = http(srv.port, path, timeout=20)
            with lock:
                if r.whole() and r.status == 200:
                    counts["whole"] += 1
                elif path == "/page.html" and ended_short(r):
                    # A page beyond the page memory goes out from its file;
                    # one whose size changes under it ends the connection
                    # rather than mixing old and new bytes.
                    counts["ended"] += 1
                else:
                    counts["broken"] += 1
                    broken.append(f"{path}: {r.describe()}")

    writer_t = threading.Thread(target=writer, daemon=True)
    readers = [threading.Thread(target=reader, args=(k,), daemon=True) for k in range(4)]
    writer_t.start()
    for t in readers:
        t.start()
    time.sleep(seconds)
    stop.set()
    writer_t.join(30)
    for t in readers:
        t.join(60)
    OUT.check(counts["broken"] == 0,
              f"whole answers while files change ({counts['broken']} broken: {broken[:3]})")
    OUT.check(srv.alive(), "orva-web alive after the rewrites")
    return (f"{seconds} s, {ops[0]} file changes (rewrite in place, truncate mid-line, replace "
            f"by rename, delete, FIFO, dangling link), {counts['whole']} requests over "
            f"{len(ENDPOINTS)} endpoints: {counts['broken']} broken answers, "
            f"{counts['ended']} answers of a page resized while sent ended short")


def faults_big_sondes_dir(srv, station, server_is_root, n_entries):
    """10,000 entries: logs, dangling links, unreadable logs, a FIFO x.json."""
    sondes = os.path.join(station, "logs", "sondes")
    aside = sondes + ".aside"
    os.rename(sondes, aside)
    os.makedirs(sondes)
    rng = random.Random(3)
    t0 = time.monotonic()
    dangling = n_entries // 20
    unreadable = n_entries // 20
    good_links = 50
    specials = 4  # x.json (FIFO), d.json (directory), loop.json, notes.txt
    plain = n_entries - dangling - unreadable - good_links - specials
    for i in range(plain):
        write(f"{sondes}/S{i:06d}.json", sonde_record(f"S{i}", 0, 1714557600 + i, 100.0 + i, rng)
              + sonde_record(f"S{i}", 1, 1714557601 + i, 105.0 + i, rng), mtime=1714557600 + i)
    for i in range(dangling):
        os.symlink(f"{sondes}/missing-{i}", f"{sondes}/L{i:06d}.json")
    for i in range(unreadable):
        write(f"{sondes}/U{i:06d}.json", '{"alt":1}\n', mode=0)
    for i in range(good_links):
        os.symlink(f"{sondes}/S{i:06d}.json", f"{sondes}/G{i:06d}.json")
    os.mkfifo(f"{sondes}/x.json")
    os.mkdir(f"{sondes}/d.json")
    os.symlink(f"{sondes}/loop.json", f"{sondes}/loop.json")
    write(f"{sondes}/notes.txt", "{}\n")
    made = time.monotonic() - t0
    expect = plain + good_links + (unreadable if server_is_root else 0)
    times = []
    try:
        for _ in range(3):
            r = http(srv.port, "/api/radiosondes", timeout=60)
            times.append(r.seconds)
            listed = -1
            if r.whole() and r.status == 200:
                try:
                    listed = len(json.loads(r.body)["radiosondes"])
                except ValueError as e:
                    OUT.check(False, f"/api/radiosondes over {n_entries} entries is no JSON: {e}")
            OUT.check(listed == expect,
                      f"/api/radiosondes over {n_entries} entries lists {expect} ({listed}; "
                      f"{r.describe()})")
        r = http(srv.port, "/" + SMALL_FILE)
        OUT.check(r.whole() and r.status == 200, f"answers after the big directory: {r.describe()}")
    finally:
        shutil.rmtree(sondes)
        os.rename(aside, sondes)
    return (f"{n_entries} entries ({plain} logs, {dangling} dangling links, {unreadable} "
            f"unreadable, {good_links} links to logs, FIFO x.json, directory d.json, link loop; "
            f"written in {made:.1f} s): {expect} listed, answer in "
            f"{ms(min(times))} to {ms(max(times))}")


def tasks_of_uid(uid):
    """Processes and threads of a real uid: what RLIMIT_NPROC counts."""
    total = 0
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            st = proc_status(pid)
            if st.get("Uid", "").split()[:1] == [str(uid)]:
                total += int(st.get("Threads", "1"))
    return total


LIMIT_LABELS = {"nofile": "Max open files", "nproc": "Max processes"}


def soft_limit(pid, name):
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith(LIMIT_LABELS[name]):
                return line[len(LIMIT_LABELS[name]):].split()[0]
    raise RuntimeError(f"no {name} limit in /proc/{pid}/limits")


def set_soft_limit(srv, name, value):
    """Sets the server's soft limit with prlimit(1), run as the server's user:
    changing another user's limits needs a capability root may not have."""
    subprocess.run(["prlimit", "--pid", str(srv.pid), f"--{name}={value}:"], check=True,
                   timeout=10, preexec_fn=_child_setup(srv.uid, srv.gid))


def faults_limits(srv, server_uid, enforced_nproc):
    """Low limits on descriptors and on processes/threads, then release."""
    idle = srv.threads()
    idle_fds = srv.fds()
    results = []

    def pressure(name, soft, clients, full):
        """Lowers a soft limit, opens idle clients until full() says the
        server has run into the limit, asks, lifts the limit, recovers."""
        old = soft_limit(srv.pid, name)
        set_soft_limit(srv, name, soft)
        socks = []
        for _ in range(clients):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex((LOCAL, srv.port))
            socks.append(s)
        deadline = time.monotonic() + 8
        while not full(socks) and time.monotonic() < deadline:
            time.sleep(0.1)
        reached = full(socks)
        during = [http(srv.port, p, timeout=2) for p in ("/" + SMALL_FILE, "/api/status")]
        alive = srv.alive()
        set_soft_limit(srv, name, old)
        for s in socks:
            s.close()
        # Recovery: answers again once the pressure has gone.
        t0 = time.monotonic()
        ok = None
        while time.monotonic() - t0 < 15:
            r = http(srv.port, "/api/status", timeout=5)
            if r.whole() and r.status == 200 and b'"running":true' in r.body:
                ok = time.monotonic() - t0
                break
            time.sleep(0.1)
        th = srv.wait_idle_threads(IDLE_LINGER + 15)
        # A thread that has just ended its connection may close its socket a
        # moment after the thread count settles; a leak stays.
        fds_deadline = time.monotonic() + 5
        while srv.fds() != idle_fds and time.monotonic() < fds_deadline:
            time.sleep(0.1)
        OUT.check(srv.fds() == idle_fds,
                  f"descriptors back to {idle_fds} after the {name} limit (now {srv.fds()})")
        OUT.check(reached, f"the server ran into the {name} limit of {soft}")
        return alive, during, ok, th

    def during_text(during):
        return ", ".join(f"{r.status}" if r.whole() else "no answer" for r in during)

    errors_before = open(srv.err_path, "rb").read().count(b"accept:")
    alive, during, ok, th = pressure("nofile", 32, 100,
                                     lambda _: open(srv.err_path, "rb").read().count(b"accept:")
                                     > errors_before)
    OUT.check(alive and srv.alive(), "orva-web alive under a limit of 32 descriptors")
    OUT.check(ok is not None, "orva-web serves again once the descriptor limit is lifted")
    OUT.check(th <= IDLE_THREADS,
              f"threads back to at most {IDLE_THREADS} after the descriptor limit (now {th})")
    errs = open(srv.err_path, "rb").read().count(b"accept:") - errors_before
    results.append(f"RLIMIT_NOFILE 32 with 100 connections: during it static/status "
                   f"{during_text(during)}, {errs} accept errors reported; serves again "
                   f"{ms(ok or 0)} after release")

    if enforced_nproc:
        idle = srv.threads()  # the descriptor limit may have left kept threads
        others = tasks_of_uid(server_uid) - idle
        # No task more than in use: a request gets an idle thread (or the
        # one new thread when none is idle yet), its control script cannot
        # be started.
        soft = others + max(idle, 2)
        alive, during, ok, th = pressure("nproc", soft, 0, lambda _: True)
        status = during[1]
        OUT.check(status.whole() and status.status == 200 and b'"running":false' in status.body,
                  f"/api/status when its script cannot be started: {status.describe()} "
                  f"{status.body[:100]!r}")
        OUT.check(ok is not None and th <= IDLE_THREADS,
                  f"orva-web recovers from RLIMIT_NPROC {soft}")
        results.append(f"RLIMIT_NPROC {soft} (no task more than in use): static/status "
                       f"{during_text(during)}, status raw "
                       f"{json.loads(status.body)['raw'] if status.whole() else '-'!r}")
        for label, soft in (("just above the tasks in use", others + idle + 8),
                            ("1, below the tasks in use", 1)):
            most = soft - others  # the server's threads at the limit
            if most > idle:
                full = lambda _: srv.threads() >= most
            else:  # no thread more: connections wait to be accepted
                full = lambda _: srv.accept_queue() > 0
            alive, during, ok, th = pressure("nproc", soft, 60, full)
            OUT.check(alive and srv.alive(), f"orva-web alive under RLIMIT_NPROC {soft}")
            OUT.check(ok is not None, f"orva-web serves again once RLIMIT_NPROC {soft} is lifted")
            OUT.check(th <= IDLE_THREADS,
                      f"threads back to at most {IDLE_THREADS} after RLIMIT_NPROC {soft} (now {th})")
            results.append(f"RLIMIT_NPROC {soft} ({label}) with 60 connections: during it "
                           f"static/status {during_text(during)}; serves again "
                           f"{ms(ok or 0)} after release")
    else:
        results.append("RLIMIT_NPROC not tried: the server runs as root, which it does not bind")
    return "; ".join(results)


def phase_faults(args, exe, workdir):
    say("== faults")
    station = os.path.join(workdir, "fault-station")
    write_station(station, 0, 0)
    write(f"{station}/web/page.html", "<p>page</p>")
    uid = gid = None
    if os.geteuid() == 0:
        uid = gid = NOBODY
        # The build tree may sit where nobody cannot enter.
        exe = shutil.copy(exe, os.path.join(workdir, "orva-web"))
        open_tree_to_others(station)
    srv = Server(exe, station, workdir, uid, gid)
    server_uid = os.geteuid() if uid is None else uid
    results = []
    try:
        results.append(("early close", faults_early_close(srv, 300 if args.full else 60)))
        results.append(("control script", faults_control_script(srv, station, 4)))
        results.append(("rewrites", faults_rewrites(srv, station, 20 if args.full else 4)))
        results.append(("10,000 entries", faults_big_sondes_dir(srv, station, server_uid == 0,
                                                                10000)))
        results.append(("limits", faults_limits(srv, server_uid, server_uid != 0)))
        OUT.check(srv.alive(), "orva-web alive at the end of the faults")
    finally:
        srv.stop()
    OUT.figure("")
    OUT.figure("faults (server runs as %s)" % ("nobody" if uid is not None else "the runner"))
    OUT.figure("| fault | result |")
    OUT.figure("|---|---|")
    for name, text in results:
        OUT.figure(f"| {name} | {text} |")


# ---------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--short", action="store_true", help="the short run of the test suite")
    mode.add_argument("--full", action="store_true", help="the long run, for the figures")
    ap.add_argument("--only", default="wrk,slow,stalled,faults",
                    help="phases to run, comma-separated")
    ap.add_argument("--gen-station", metavar="TOOL",
                    help="write the mid-size station with this generator (orva-gen-station)")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory")
    ap.add_argument("orva_web", help="path of the orva-web program")
    args = ap.parse_args()

    exe = os.path.abspath(args.orva_web)
    if not os.access(exe, os.X_OK):
        say(f"error: {exe} is not an executable orva-web")
        return 2
    missing = [t for t in ("wrk", "nginx")
               if not (shutil.which(t) or os.access(f"/usr/sbin/{t}", os.X_OK))]
    if missing:
        say("error: missing " + " and ".join(missing) + " (Debian packages wrk and nginx)")
        return 2
    phases = [p for p in args.only.split(",") if p]
    unknown = set(phases) - {"wrk", "slow", "stalled", "faults"}
    if unknown:
        say(f"error: unknown phases {sorted(unknown)}")
        return 2

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    os.umask(0o022)  # the station must be readable by a server run as nobody
    # As root, under /tmp whatever TMPDIR says: nobody must reach the station.
    workdir = tempfile.mkdtemp(prefix="orva-load-",
                               dir="/tmp" if os.geteuid() == 0 and os.path.isdir("/tmp") else None)
    started = time.monotonic()
    try:
        for p in phases:
            {"wrk": phase_wrk, "slow": phase_slow, "stalled": phase_stalled,
             "faults": phase_faults}[p](args, exe, workdir)
    except Exception as e:  # a phase that could not run is a failure, not a crash of ours
        traceback.print_exc()
        OUT.check(False, f"run aborted: {type(e).__name__}: {e}")
    finally:
        stop_all()
        if args.keep:
            say(f"kept {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    say("")
    say(f"== {'full' if args.full else 'short'} run, {time.monotonic() - started:.0f} s")
    for line in OUT.lines:
        say(line)
    if OUT.failures:
        say(f"\n{len(OUT.failures)} failed checks:")
        for f in OUT.failures:
            say("  " + f)
        return 1
    say("\nall checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
