#!/usr/bin/env python3
"""Figures of the receiver's uploads, against the local mock servers of
tests/upload (nothing here contacts a real tracker or APRS-IS server):

  uploads_figures.py RECEIVER FAKE_DECODER [--cpu-minutes N] [--latency-seconds N]

latency   one channel at one frame a second, interval_s 15: the time from a
          frame's reception (its time_received) to its arrival at the tracker
backlog   10,800 frames heard while the tracker answers 500 (three channels at
          one frame a second for an hour), then the tracker back: the time
          from the first request it answers to the last frame in, and the
          requests it took
spool     the spool's bytes per 10,000 frames
cpu       the receiver's own CPU seconds (all its threads, not the decoders'),
          three channels at one frame a second, both uploads on and both off,
          scaled to an hour
"""
import argparse
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MOCKS = os.path.join(HERE, "..", "..", "tests", "upload")

parser = argparse.ArgumentParser()
parser.add_argument("receiver")
parser.add_argument("fake_decoder")
parser.add_argument("--cpu-minutes", type=float, default=3)
parser.add_argument("--latency-seconds", type=float, default=75)
args = parser.parse_args()


def mock(work, script, *files):
    proc = subprocess.Popen([sys.executable, os.path.join(MOCKS, script)] +
                            [os.path.join(work, f) for f in files],
                            stdout=subprocess.PIPE, text=True)
    return proc, int(proc.stdout.readline())


def set_mode(work, mode):
    with open(os.path.join(work, "mode"), "w") as f:
        f.write(mode)


def station(work, channels, tracker_port=None, aprs_port=None, interval_s=15):
    d = os.path.join(work, "station")
    os.makedirs(d, exist_ok=True)
    lines = ["[station]", "callsign = N0CALL", "latitude = 48.2", "longitude = 11.6",
             "altitude_m = 520"]
    if tracker_port:
        lines += ["[upload.tracker]", "enabled = true",
                  "url = http://127.0.0.1:%d/sondes/telemetry" % tracker_port,
                  "interval_s = %d" % interval_s]
    if aprs_port:
        lines += ["[upload.aprs]", "enabled = true", "server = 127.0.0.1:%d" % aprs_port]
    for i, command in enumerate(channels, 1):
        lines += ["[channel.%d]" % i, "frequency_mhz = 403.5", "command = " + command]
    with open(os.path.join(d, "config.ini"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return d


def fake(types, seed, rate=1, extra=""):
    return "exec sh %s -t %s -r %s -n 0 -S %d %s" % (args.fake_decoder, types, rate, seed, extra)


def run(d):
    return subprocess.Popen([args.receiver, "-d", d], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def frames(work):
    try:
        with open(os.path.join(work, "frames")) as f:
            return [json.loads(line) for line in f]
    except OSError:
        return []


def seconds_of(iso):
    return time.mktime(time.strptime(iso[:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone + \
        float("0" + iso[19:-1])


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def latency():
    with tempfile.TemporaryDirectory() as work:
        tracker, port = mock(work, "mock_tracker.py", "frames", "mode", "errors")
        try:
            rx = run(station(work, [fake("RS41", 1)], tracker_port=port))
            time.sleep(args.latency_seconds)
            stop(rx)
        finally:
            tracker.kill()
        got = frames(work)
        delays = sorted(f["_arrived"] - seconds_of(f["time_received"]) for f in got)
        print("latency: %d frames, interval_s 15: median %.1f s, max %.1f s (goal: at most 17 s)"
              % (len(delays), delays[len(delays) // 2], delays[-1]))


def backlog():
    count = 10800
    with tempfile.TemporaryDirectory() as work:
        tracker, port = mock(work, "mock_tracker.py", "frames", "mode", "errors")
        set_mode(work, "500")
        try:
            # Three channels' hour at one frame a second, heard at once.
            per = count // 3
            # The decoders then stay silent: a receiver whose decoders have
            # all ended stops.
            d = station(work, ["sh %s -t %s -r 0 -n 0 -S %d -f json | head -n %d; exec sleep 3600"
                               % (args.fake_decoder, t, s, per)
                               for t, s in (("RS41", 1), ("DFM", 2), ("M10", 3))],
                        tracker_port=port)
            rx = run(d)
            deadline = time.time() + 300
            spool_dir = os.path.join(d, "spool", "tracker")
            while time.time() < deadline:
                lines = 0
                for p in glob.glob(os.path.join(spool_dir, "*.spool")):
                    with open(p, "rb") as f:
                        lines += f.read().count(b"\n")
                if lines >= per * 3:
                    break
                time.sleep(0.5)
            spool_bytes = sum(os.path.getsize(p) for p in glob.glob(os.path.join(spool_dir, "*")))
            set_mode(work, "200")
            back = time.time()
            while time.time() < back + 600 and len(frames(work)) < per * 3:
                time.sleep(0.2)
            got = frames(work)
            stop(rx)
        finally:
            tracker.kill()
        arrivals = sorted(f["_arrived"] for f in got)
        requests = len(set(arrivals))
        print("backlog: %d frames; %.1f s from the tracker's return to the first answer "
              "(the back-off's wait), %.1f s from there to the last frame, in %d requests"
              % (len(got), arrivals[0] - back, arrivals[-1] - arrivals[0], requests))
        print("spool: %.0f bytes per 10,000 frames (%d bytes for %d frames)"
              % (spool_bytes * 10000 / (per * 3), spool_bytes, per * 3))


def cpu():
    seconds = args.cpu_minutes * 60
    results = {}
    for name in ("off", "on"):
        with tempfile.TemporaryDirectory() as work:
            tracker, tport = mock(work, "mock_tracker.py", "frames", "mode", "errors")
            aprs, aport = mock(work, "mock_aprs.py", "packets", "aprs-mode")
            try:
                on = name == "on"
                d = station(work, [fake(t, s) for t, s in (("RS41", 1), ("DFM", 2), ("M10", 3))],
                            tracker_port=tport if on else None, aprs_port=aport if on else None)
                rx = run(d)
                time.sleep(5)
                start = cpu_seconds(rx.pid)
                time.sleep(seconds)
                used = cpu_seconds(rx.pid) - start
                stop(rx)
            finally:
                tracker.kill()
                aprs.kill()
            results[name] = used * 3600 / seconds
    print("cpu: the receiver with three channels at one frame a second: %.1f CPU s per hour "
          "with both uploads on, %.1f with both off (measured over %.0f s each)"
          % (results["on"], results["off"], seconds))


parser_only = os.environ.get("ORVA_UPLOAD_FIGURES", "backlog,latency,cpu").split(",")
for figure in parser_only:
    {"backlog": backlog, "latency": latency, "cpu": cpu}[figure]()
