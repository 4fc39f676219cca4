#!/usr/bin/env python3
"""An hour of steady mixed load against a built orva-web while the live demo runs.

    orva_soak.py [--minutes 60] [--rate 150] [--out DIR] ORVA_WEB

A copy of the demo station (examples/station) runs live: its control script
starts the receiver with the fake decoders, which append to the
station log and the per-sonde logs all along. Meanwhile client threads ask
at a steady pace for the static pages, every API endpoint (the flight views
of the newest sondes too) and, every 30 s, a control POST with the station's
control key (a restart every 5 minutes keeps the demo live; a POST without
the key must be refused). Every answer is read whole and checked.

Every minute it records the server's RSS, threads and open descriptors, and
the minute's requests, errors and slowest answers. It fails (exit 1) on any
error (a broken, missing or unexpected answer), any static page answered later
than 1 s, or growth after the first 5 minutes: the median of the last 10
minutes' samples above the median of minutes 5 to 10 by more than 256 KiB of
RSS, 1 thread or 2 descriptors. --minutes shortens the run for a trial (the
first third then counts as the warm-up).

ORVA_WEB is the path of a built orva-web; the station's bin/ is that
build's examples/station-bin (its receiver, and the fake decoder and control
script of this source tree). Everything listens on 127.0.0.1 and is stopped
at the end, also on failure. Not part of the test suite: run it by hand.
"""

import argparse
import os
import re
import secrets
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orva_load as load  # noqa: E402  (processes, replies, /proc figures)

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STATIC_LIMIT = 1.0  # seconds: a static page answered later is a failure
TOLERANCE = {"rss_kib": 256, "threads": 1, "fds": 2}
CONTROL_EVERY = 30  # seconds between control POSTs
RESTART_EVERY = 10  # every tenth control POST is a restart (every 5 minutes)


def say(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------
# The live station


def make_station(root, build, receiver, key):
    """A copy of the demo station with its pages, the build's receiver and a
    control key; none of the demo's earlier run state."""
    demo = os.path.join(SOURCE, "examples", "station")
    station = os.path.join(root, "station")
    shutil.copytree(demo, station, symlinks=True,
                    ignore=shutil.ignore_patterns("web", "bin", "orva.log", "*.pid",
                                                  "spectrum_live.json*"))
    shutil.copytree(os.path.join(demo, "web"), os.path.join(station, "web"))
    shutil.copytree(os.path.join(build, "examples", "station-bin"), os.path.join(station, "bin"))
    with open(os.open(os.path.join(station, "control.key"), os.O_WRONLY | os.O_CREAT, 0o600),
              "w") as f:
        f.write(key + "\n")
    env = {"ORVA_RECEIVER": receiver}
    return station, env


def stop_station(station):
    subprocess.run([os.path.join(station, "orva.sh"), "stop"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)


def static_paths(station):
    web = os.path.join(station, "web")
    paths = ["/"]
    for dirpath, _, files in os.walk(web):
        for name in sorted(files):
            paths.append("/" + os.path.relpath(os.path.join(dirpath, name), web))
    return paths


# ---------------------------------------------------------------------------
# Requests


def ask(port, path, method="GET", headers=b"", timeout=10.0):
    r = load.Reply()
    t0 = time.monotonic()
    try:
        with socket.create_connection((load.LOCAL, port), timeout=timeout) as s:
            s.sendall(load.request_bytes(path, method, headers))
            r.raw = load.recv_all(s, 262144)
    except OSError as e:
        r.error = f"{type(e).__name__}: {e}"
    r.seconds = time.monotonic() - t0
    if r.error is None:
        if not r.raw:
            r.error = "closed without an answer"
        else:
            load.parse_reply(r)
    return r


class Tally:
    """Counts of one minute and of the whole run; a lock for the clients."""

    def __init__(self):
        self.lock = threading.Lock()
        self.total = 0
        self.errors = []
        self.minute = self._fresh()

    @staticmethod
    def _fresh():
        return {"requests": 0, "errors": 0, "static_max": 0.0, "api_max": 0.0,
                "api_max_path": ""}

    def record(self, kind, path, reply, ok, why=""):
        with self.lock:
            self.total += 1
            m = self.minute
            m["requests"] += 1
            if kind == "static":
                m["static_max"] = max(m["static_max"], reply.seconds)
                if reply.seconds > STATIC_LIMIT and ok:
                    ok, why = False, f"static page answered after {reply.seconds:.2f} s"
            elif reply.seconds > m["api_max"]:
                m["api_max"], m["api_max_path"] = reply.seconds, path
            if not ok:
                m["errors"] += 1
                self.errors.append(f"{time.strftime('%H:%M:%S')} {path}: {why}")
                say(f"ERROR {path}: {why}")

    def take_minute(self):
        with self.lock:
            m, self.minute = self.minute, self._fresh()
            return m


class Sondes:
    """The newest serials, from /api/radiosondes answers."""

    def __init__(self):
        self.lock = threading.Lock()
        self.serials = []

    def update(self, body):
        serials = re.findall(rb'\{"serial":"([A-Za-z0-9_.-]+)"', body)[:3]
        if serials:
            with self.lock:
                self.serials = [s.decode() for s in serials]

    def pick(self, i):
        with self.lock:
            return self.serials[i % len(self.serials)] if self.serials else None


def api_requests(serial):
    """(path, expected status) of one round of the API."""
    paths = ["/api/status", "/api/log", "/api/log?lines=2000", "/api/config", "/api/offsets",
             "/api/spectrum", "/api/peaks", "/api/radiosondes", "/api/nothing-here"]
    if serial:
        paths += [f"/api/sonde?serial={serial}", f"/api/sonde?serial={serial}&points=200",
                  f"/api/sonde.gpx?serial={serial}", f"/api/sonde.kml?serial={serial}",
                  f"/api/sonde.log?serial={serial}"]
    return [(p, 404 if p == "/api/nothing-here" else 200) for p in paths]


def check(reply, want):
    if not reply.whole():
        return False, reply.describe()
    if reply.status != want:
        return False, f"status {reply.status}, expected {want}: {reply.body[:120]!r}"
    return True, ""


def client(k, port, rate, stop, tally, sondes, statics):
    """One client: a static page, then (every third turn) an API request, at
    `rate` requests a second."""
    period = 1.0 / rate
    nxt = time.monotonic() + k * period / 4
    i = k
    api_round, api_at = [], 0
    while not stop.is_set():
        if i % 3 == 0:
            if api_at >= len(api_round):
                api_round, api_at = api_requests(sondes.pick(i)), 0
            path, want = api_round[api_at]
            api_at += 1
            r = ask(port, path)
            ok, why = check(r, want)
            if ok and path == "/api/radiosondes":
                sondes.update(r.body)
            tally.record("api", path, r, ok, why)
        else:
            path = statics[i % len(statics)]
            r = ask(port, path)
            ok, why = check(r, 200)
            tally.record("static", path, r, ok, why)
        i += 1
        nxt += period
        delay = nxt - time.monotonic()
        if delay > 0:
            stop.wait(delay)
        else:
            nxt = time.monotonic()  # behind: no burst to catch up


def controller(port, key, stop, tally):
    """A control POST every CONTROL_EVERY s: start (the demo runs, so it only
    says so), every tenth a restart; each third also one without the key."""
    auth = f"Authorization: Bearer {key}\r\n".encode()
    n = 0
    while not stop.wait(CONTROL_EVERY):
        n += 1
        path = "/api/restart" if n % RESTART_EVERY == 0 else "/api/start"
        r = ask(port, path, "POST", auth, timeout=60)
        ok, why = check(r, 200)
        tally.record("control", path, r, ok, why)
        if n % 3 == 0:
            r = ask(port, "/api/stop", "POST")
            ok, why = check(r, 401)
            tally.record("control", "/api/stop without the key", r, ok, why)


# ---------------------------------------------------------------------------
# Figures


def sample(srv):
    st = load.proc_status(srv.pid)
    return {"rss_kib": int(st.get("VmRSS", "0 kB").split()[0]),
            "threads": int(st.get("Threads", "0")), "fds": srv.fds()}


def growth(samples, warmup):
    """Each figure's growth: the median of the last 10 minutes' samples over
    the median of the 5 minutes after the warm-up."""
    after = [s for s in samples if s["minute"] >= warmup]
    if len(after) < 2:
        return {}
    span = max(1, min(5, len(after) // 2))
    ref = after[:span + 1]
    tail = after[-min(10, max(1, len(after) - span)):]
    out = {}
    for k in TOLERANCE:
        out[k] = (statistics.median(s[k] for s in ref), statistics.median(s[k] for s in tail))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--minutes", type=int, default=60, help="length of the run (default 60)")
    ap.add_argument("--rate", type=float, default=150,
                    help="requests a second over all clients (default 150)")
    ap.add_argument("--clients", type=int, default=4, help="client threads (default 4)")
    ap.add_argument("--receiver", help="orva-receiver (default: from ORVA_WEB's build)")
    ap.add_argument("--out", help="directory for samples.csv (default: none)")
    ap.add_argument("orva_web", help="path of the orva-web program")
    args = ap.parse_args()

    exe = os.path.abspath(args.orva_web)
    receiver = os.path.abspath(args.receiver or os.path.join(
        os.path.dirname(os.path.dirname(exe)), "receiver", "orva-receiver"))
    for need in (exe, receiver):
        if not os.access(need, os.X_OK):
            say(f"error: {need} is not an executable (build orva-web and orva-receiver)")
            return 2
    warmup = 5 if args.minutes >= 15 else max(1, args.minutes // 3)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    workdir = tempfile.mkdtemp(prefix="orva-soak-")
    key = secrets.token_hex(32)
    station, env = make_station(workdir, os.path.dirname(os.path.dirname(exe)), receiver, key)
    os.environ.update(env)  # the server hands them on to the control script
    csv = open(os.path.join(args.out, "samples.csv"), "w") if args.out else None
    tally, sondes, stop = Tally(), Sondes(), threading.Event()
    samples, threads = [], []
    srv = None
    try:
        srv = load.Server(exe, station, workdir)
        r = ask(srv.port, "/api/start", "POST", f"Authorization: Bearer {key}\r\n".encode(),
                timeout=60)
        if not (r.whole() and r.status == 200):
            say(f"error: the demo did not start: {r.describe()} {r.body[:300]!r}")
            return 1
        say(f"orva-web pid {srv.pid} on port {srv.port}, station {station}; "
            f"{args.minutes} min at {args.rate:g} requests/s, {args.clients} clients, "
            f"warm-up {warmup} min")
        statics = static_paths(station)
        per_client = args.rate / args.clients
        threads = [threading.Thread(target=client, daemon=True,
                                    args=(k, srv.port, per_client, stop, tally, sondes, statics))
                   for k in range(args.clients)]
        threads.append(threading.Thread(target=controller, daemon=True,
                                        args=(srv.port, key, stop, tally)))
        for t in threads:
            t.start()
        header = ("minute,rss_kib,threads,fds,requests,errors,static_max_ms,api_max_ms,"
                  "api_max_path,sondes")
        say(header)
        if csv:
            csv.write(header + "\n")
        start = time.monotonic()
        for minute in range(1, args.minutes + 1):
            time.sleep(max(0.0, start + 60 * minute - time.monotonic()))
            if not srv.alive():
                tally.errors.append(f"orva-web ended with {srv.proc.returncode}")
                break
            s = sample(srv)
            m = tally.take_minute()
            n_sondes = len(os.listdir(os.path.join(station, "logs", "sondes")))
            s.update(minute=minute)
            samples.append(s)
            line = (f"{minute},{s['rss_kib']},{s['threads']},{s['fds']},{m['requests']},"
                    f"{m['errors']},{m['static_max'] * 1000:.1f},{m['api_max'] * 1000:.1f},"
                    f"{m['api_max_path']},{n_sondes}")
            say(line)
            if csv:
                csv.write(line + "\n")
                csv.flush()
        stop.set()
        for t in threads:
            t.join(70)
    finally:
        stop.set()
        try:
            stop_station(station)
        except (OSError, subprocess.TimeoutExpired) as e:
            say(f"stopping the demo: {e}")
        load.stop_all()
        if csv:
            csv.close()
        shutil.rmtree(workdir, ignore_errors=True)

    failures = list(tally.errors)
    g = growth(samples, warmup)
    say("")
    say(f"== soak: {len(samples)} of {args.minutes} minutes, {tally.total} requests, "
        f"{len(tally.errors)} errors")
    if samples:
        first, last = samples[0], samples[-1]
        at_warmup = next((s for s in samples if s["minute"] >= warmup), last)
        for name, s in (("first", first), (f"minute {at_warmup['minute']}", at_warmup),
                        ("last", last)):
            say(f"{name}: RSS {s['rss_kib']} KiB, {s['threads']} threads, {s['fds']} descriptors")
    for k, (ref, tail) in g.items():
        grew = tail - ref
        say(f"growth of {k} after the warm-up (median of the last samples - median after the "
            f"warm-up): {grew:+g} (tolerance {TOLERANCE[k]})")
        if grew > TOLERANCE[k]:
            failures.append(f"{k} grew by {grew:g} after the warm-up")
    if len(samples) < args.minutes:
        failures.append(f"only {len(samples)} of {args.minutes} minutes ran")
    if failures:
        say(f"\n{len(failures)} failures:")
        for f in failures[:50]:
            say("  " + f)
        return 1
    say("\nsoak passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
