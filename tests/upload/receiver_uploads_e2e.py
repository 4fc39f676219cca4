#!/usr/bin/env python3
"""The receiver's tracker upload end to end, against the local mock tracker.

  receiver_uploads_e2e.py RECEIVER FAKE_DECODER nothing-lost|hanging-tracker|outside-text

nothing-lost: three fake decoders at 20 frames a second each; the tracker up,
the receiver killed with SIGKILL, started again, the tracker down (500), a
second SIGKILL and start, the tracker back. Every record of logs/sondes must
reach the tracker (matched on frame and position), with at most one batch
sent twice per kill.

hanging-tracker: the tracker accepts connections but never answers; records
keep reaching logs/sondes at the decoders' rate.

outside-text: the tracker refuses with a text holding the station log's
channel lines, which must not reach the log as such; and a spool that cannot
be written is told of, with the system's own words, in the log and in
data/uploads.json: "error", or "disk full" for a full disk (a small tmpfs,
as root).
"""
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RECEIVER, FAKE_DECODER, SCENARIO = sys.argv[1:4]
RATE = 20  # frames a second per channel
BATCH_MAX = 1000


def start_tracker(work):
    mode = os.path.join(work, "mode")
    with open(mode, "w") as f:
        f.write("200")
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "mock_tracker.py"),
                             os.path.join(work, "frames"), mode, os.path.join(work, "errors")],
                            stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    return proc, port, mode


def set_mode(mode_file, mode):
    with open(mode_file, "w") as f:
        f.write(mode)


def write_station(station, port, channels):
    os.makedirs(station, exist_ok=True)
    lines = ["[station]", "callsign = N0CALL", "latitude = 48.2", "longitude = 11.6",
             "altitude_m = 520", "[upload.tracker]", "enabled = true",
             "url = http://127.0.0.1:%d/sondes/telemetry" % port, "interval_s = 1"]
    for i, (types, seed) in enumerate(channels, 1):
        lines += ["[channel.%d]" % i, "frequency_mhz = 40%d.500" % (i + 1),
                  "command = exec sh %s -t %s -r %d -n 0 -S %d -F 40%d.500"
                  % (FAKE_DECODER, types, RATE, seed, i + 1)]
    with open(os.path.join(station, "config.ini"), "w") as f:
        f.write("\n".join(lines) + "\n")


def start_receiver(station):
    return subprocess.Popen([RECEIVER, "-d", station], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)


def kill_receiver(proc, sig):
    proc.send_signal(sig)
    proc.wait(timeout=20)
    # The decoders die of the closed pipe; their group is ended to be sure.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def log_records(station):
    records = []
    for path in glob.glob(os.path.join(station, "logs/sondes/*.json")):
        with open(path) as f:
            for line in f:
                if line.endswith("\n"):
                    records.append(json.loads(line))
    return records


def key(r):
    return (r.get("frame"), round(r["lat"], 5), round(r["lon"], 5), round(r["alt"], 2))


def uploads_state(station):
    try:
        with open(os.path.join(station, "data/uploads.json")) as f:
            return json.load(f)["targets"][0]
    except (OSError, ValueError, KeyError, IndexError):
        return None


def wait_until(done, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if done():
            return True
        time.sleep(0.1)
    return done()


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def nothing_lost(work):
    tracker, port, mode = start_tracker(work)
    station = os.path.join(work, "station")
    write_station(station, port, [("RS41,M10", 1), ("DFM,M20", 2), ("iMet,RS41", 3)])
    try:
        rx = start_receiver(station)
        time.sleep(4)
        kill_receiver(rx, signal.SIGKILL)          # first kill, tracker up
        rx = start_receiver(station)
        time.sleep(2)
        set_mode(mode, "500")                      # the tracker goes down
        time.sleep(4)
        kill_receiver(rx, signal.SIGKILL)          # second kill, during the outage
        rx = start_receiver(station)
        time.sleep(4)
        set_mode(mode, "200")                      # the tracker is back
        time.sleep(3)
        kill_receiver(rx, signal.SIGTERM)
        # A receiver whose channel hears nothing sends what is left.
        quiet = subprocess.Popen([RECEIVER, "-d", station, "-c", "403.5:exec sleep 60"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        drained = wait_until(lambda: (uploads_state(station) or {}).get("queued") == 0, 60)
        kill_receiver(quiet, signal.SIGTERM)
        if not drained:
            fail("the spool was not drained: %s" % uploads_state(station))
    finally:
        tracker.kill()

    records = log_records(station)
    with open(os.path.join(work, "frames")) as f:
        sent = [json.loads(line) for line in f]
    if os.path.exists(os.path.join(work, "errors")):
        fail("the mock tracker found problems: " + open(os.path.join(work, "errors")).read()[:2000])
    # A decoder started again with its seed flies the same frames again, so a
    # key may be logged more than once: what counts is each key's frames at
    # the tracker against its records in the log.
    counts, logged = {}, {}
    for s in sent:
        counts[key(s)] = counts.get(key(s), 0) + 1
    for r in records:
        logged[key(r)] = logged.get(key(r), 0) + 1
    missing = [r for r in records if counts.get(key(r), 0) < logged[key(r)]]
    duplicates = sum(max(0, n - logged.get(k, 0)) for k, n in counts.items())
    print("records in logs/sondes: %d, frames at the tracker: %d, missing: %d, sent twice: %d"
          % (len(records), len(sent), len(missing), duplicates))
    if len(records) < 500:
        fail("too few records to tell anything: %d" % len(records))
    if missing:
        fail("records that never reached the tracker, e.g. %s" % missing[:3])
    if duplicates > 2 * BATCH_MAX:
        fail("more than one batch per kill sent twice")


def records_in(work, name, tracker_mode, seconds):
    """Records logged in `seconds` by a receiver whose tracker answers as
    `tracker_mode`, and the receiver's upload state at the end."""
    os.makedirs(os.path.join(work, name))
    tracker, port, mode = start_tracker(os.path.join(work, name))
    set_mode(mode, tracker_mode)
    station = os.path.join(work, name, "station")
    write_station(station, port, [("RS41", 1), ("DFM", 2), ("M10", 3)])
    try:
        rx = start_receiver(station)
        time.sleep(2)
        first = len(log_records(station))
        time.sleep(seconds)
        got = len(log_records(station)) - first
        state = uploads_state(station)
        kill_receiver(rx, signal.SIGTERM)
    finally:
        tracker.kill()
    return got, state


def hanging_tracker(work):
    seconds = 6
    # The fake decoders pace themselves with a sleep per frame and fall behind
    # their rate on a busy machine: a receiver with the tracker up is the
    # measure. One held up by a hanging tracker would log next to nothing
    # for the 20 s of each request.
    up, _ = records_in(work, "up", "200", seconds)
    hung, state = records_in(work, "hung", "hang", seconds)
    print("records in %d s: %d with the tracker up, %d with it hanging (decoders' rate: %d)"
          % (seconds, up, hung, 3 * RATE * seconds))
    if up < RATE * seconds or hung < up * 0.6:
        fail("logging slowed down while the tracker hangs")
    if not state or state["sent"] != 0 or state["queued"] == 0:
        fail("the upload state does not show the waiting frames: %s" % state)

    # The upload turned off again: the state file no longer tells of it.
    station = os.path.join(work, "hung", "station")
    with open(os.path.join(station, "config.ini"), "w") as f:
        f.write("[station]\ncallsign = N0CALL\n[channel.1]\nfrequency_mhz = 403.5\n"
                "command = exec sleep 30\n")
    rx = start_receiver(station)
    off = wait_until(lambda: (uploads_state(station) or {}).get("state") == "off", 10)
    kill_receiver(rx, signal.SIGTERM)
    if not off:
        fail("the upload state still shows an upload that is off: %s" % uploads_state(station))


def channel_lines(station):
    with open(os.path.join(station, "logs/orva.log")) as f:
        return [line.split(" ", 1)[1].strip() for line in f
                if "starting decoder channel" in line or "stopping decoder channel" in line]


def outside_text(work):
    tracker, port, mode = start_tracker(work)
    set_mode(mode, "400-markers")
    station = os.path.join(work, "station")
    write_station(station, port, [("RS41", 1)])
    try:
        rx = start_receiver(station)
        refused = wait_until(lambda: (uploads_state(station) or {}).get("refused", 0) > 0, 20)
        kill_receiver(rx, signal.SIGTERM)
    finally:
        tracker.kill()
    if not refused:
        fail("the tracker's refusal was not seen: %s" % uploads_state(station))
    lines = channel_lines(station)
    if len(lines) != 2 or not lines[0].startswith("starting decoder channel 1 on") or \
            not lines[1].startswith("stopping decoder channel 1 ("):
        fail("the station log's channel lines are not the receiver's own: %s" % lines)

    # A spool the receiver cannot write to (a directory where its first
    # segment goes refuses even root).
    spool = os.path.join(work, "unwritable")
    write_station(spool, port, [("RS41", 1)])
    os.makedirs(os.path.join(spool, "spool/tracker/000000000001.spool"))
    rx = start_receiver(spool)
    told = wait_until(lambda: (uploads_state(spool) or {}).get("state") == "error", 20)
    state = uploads_state(spool)
    kill_receiver(rx, signal.SIGTERM)
    if not told or "Is a directory" not in state.get("last_error", ""):
        fail("uploads.json does not tell of the unwritable spool: %s" % state)
    with open(os.path.join(spool, "logs/orva.log")) as f:
        log = f.read()
    if "cannot append to the upload spool: Is a directory" not in log:
        fail("the station log does not say why frames are not spooled: %s" % log[-2000:])

    full = os.path.join(work, "full")
    write_station(full, port, [("RS41", 1)])
    os.makedirs(os.path.join(full, "spool"))
    if os.geteuid() != 0 or subprocess.call(
            ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", os.path.join(full, "spool")],
            stderr=subprocess.DEVNULL) != 0:
        print("the full disk is left out: no tmpfs can be mounted here (needs root)")
        return
    try:
        os.makedirs(os.path.join(full, "spool/tracker"))
        try:
            with open(os.path.join(full, "spool/filler"), "wb", buffering=0) as f:
                while True:
                    f.write(b"x" * 4096)
        except OSError:
            pass
        rx = start_receiver(full)
        told = wait_until(lambda: (uploads_state(full) or {}).get("state") == "disk full", 20)
        state = uploads_state(full)
        kill_receiver(rx, signal.SIGTERM)
    finally:
        subprocess.call(["umount", "-l", os.path.join(full, "spool")])
    if not told or "No space left on device" not in state.get("last_error", ""):
        fail("uploads.json does not tell of the full disk: %s" % state)


with tempfile.TemporaryDirectory() as work:
    {"nothing-lost": nothing_lost, "hanging-tracker": hanging_tracker,
     "outside-text": outside_text}[SCENARIO](work)
print("ok")
