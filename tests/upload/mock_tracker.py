#!/usr/bin/env python3
"""A stand-in for the public tracker's telemetry interface, for tests only.

Listens on 127.0.0.1 (a free port, printed as the first line of standard
output). PUT /sondes/telemetry takes a gzip'd JSON list of frames, checks every
frame, and records the good ones in FRAMES_FILE (one JSON object a line). PUT
/listeners takes the station record as plain JSON text, as the real tracker's
handler reads it: a gzip'd body or a record without "uploader_position" makes
it fail with 500, as the real one does. How it answers is set by writing a
mode to MODE_FILE, read at each request:
  200          sent
  201          sent, with a text
  202-errors   202 with {"errors": [...]} naming the first two frames as
               dropped; the others recorded
  400          refused, with a text
  400-markers  refused, with a text holding the station log's channel lines
  500          a server error
  408          "request timeout"
  429:N        too many requests, with "Retry-After: N"
  moved:CODE   CODE (301, 302, 307, 308) to the same path under /moved
  moved-loop   every request redirected to another address of its own
  moved-ftp    a redirect to an ftp:// address
  hang         no answer for 60 s (past the client's time-out)
  reset        the connection reset without an answer
Every request is noted in FRAMES_FILE.requests as "TIME METHOD PATH STATUS".
Problems with a request (a frame that does not check out, a wrong header) are
appended to ERRORS_FILE and answered 400 (500 for the station record).
"""
import gzip
import http.server
import json
import math
import re
import socket
import struct
import sys
import time

FRAMES_FILE, MODE_FILE, ERRORS_FILE = sys.argv[1:4]
# The good frames are recorded with "_arrived", the Unix time they came in.
LISTENERS_FILE = FRAMES_FILE + ".listeners"

ISO_US = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$")
REQUIRED = {"software_name": str, "software_version": str, "uploader_callsign": str,
            "time_received": str, "manufacturer": str, "type": str, "serial": str,
            "datetime": str, "lat": (int, float), "lon": (int, float), "alt": (int, float)}
OPTIONAL = {"frame": int, "subtype": str, "temp": (int, float), "humidity": (int, float),
            "pressure": (int, float), "vel_v": (int, float), "vel_h": (int, float),
            "heading": (int, float), "sats": int, "batt": (int, float),
            "frequency": (int, float), "snr": (int, float), "rssi": (int, float),
            "uploader_position": list, "uploader_antenna": str}
MANUFACTURERS = {"RS41": "Vaisala", "RS92": "Vaisala", "DFM": "Graw", "M10": "Meteomodem",
                 "M20": "Meteomodem", "iMet-1": "Intermet Systems",
                 "iMet-4": "Intermet Systems", "iMet-54": "Intermet Systems",
                 "LMS6-403": "Lockheed Martin", "LMS6-1680": "Lockheed Martin",
                 "MRZ": "Meteo-Radiy", "MTS01": "Meteosis", "iMS-100": "Meisei"}
DIGITS = re.compile(r"^\d+$")
# M10 and M20 serials as they can exist on a sonde: an M10's first group ends
# in 00 to 15, an M20's middle group is 1 to 8.
SERIALS = {"DFM": DIGITS, "M10": re.compile(r"^\d(0\d|1[0-5])-\d-\d{5}$"),
           "M20": re.compile(r"^\d{3}-[1-8]-\d{5}$"), "LMS6-403": DIGITS, "LMS6-1680": DIGITS,
           "iMS-100": DIGITS, "MRZ": re.compile(r"^\d+-\d+$"),
           "iMet-1": re.compile(r"^[0-9A-F]{8}$"), "iMet-4": re.compile(r"^[0-9A-F]{8}$")}
# Types that are the model already: a subtype beside them is a repeat.
NO_SUBTYPE = {"iMet-1", "iMet-4", "iMet-54", "iMS-100"}


def frame_problem(f):
    if not isinstance(f, dict):
        return "not an object"
    for key, kind in REQUIRED.items():
        if not isinstance(f.get(key), kind):
            return "missing or wrong " + key
    for key, value in f.items():
        if key in REQUIRED:
            continue
        if key not in OPTIONAL:
            return "unknown member " + key
        if value is None or not isinstance(value, OPTIONAL[key]):
            return "null or wrong " + key
    for key, value in f.items():
        if isinstance(value, float) and not math.isfinite(value):
            return "not finite: " + key
    if f["software_name"] != "orva":
        return "software_name"
    if not ISO_US.match(f["time_received"]) or not ISO_US.match(f["datetime"]):
        return "time form"
    if MANUFACTURERS.get(f["type"]) != f["manufacturer"]:
        return "manufacturer of " + f["type"]
    pattern = SERIALS.get(f["type"])
    if pattern and not pattern.match(f["serial"]):
        return "serial form " + f["serial"]
    if f["type"] in NO_SUBTYPE and "subtype" in f:
        return "subtype beside " + f["type"]
    if f["type"] == "DFM" and "subtype" in f and not re.match(r"^DFM\d+$", f["subtype"]):
        return "DFM subtype " + f["subtype"]
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def problem(self, text):
        with open(ERRORS_FILE, "a") as out:
            out.write(text + "\n")

    def answer(self, status, text="", headers=(), content_type="text/plain"):
        body = text.encode()
        with open(FRAMES_FILE + ".requests", "a") as out:
            out.write("%.3f %s %s %d\n" % (time.time(), self.command, self.path, status))
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_PUT(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        try:
            mode = open(MODE_FILE).read().strip() or "200"
        except OSError:
            mode = "200"
        if mode == "hang":
            time.sleep(60)
            return
        if mode == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
            return
        if mode == "500":
            return self.answer(500, "internal error")
        if mode == "408":
            return self.answer(408, "request timeout")
        if mode.startswith("429:"):
            return self.answer(429, "slow down", [("Retry-After", mode[4:])])
        if mode.startswith("moved") and not self.path.startswith("/moved"):
            here = "http://127.0.0.1:%d" % self.server.server_address[1]
            if mode == "moved-ftp":
                return self.answer(301, "", [("Location", "ftp://127.0.0.1/x")])
            if mode == "moved-loop":
                return self.answer(302, "", [("Location", here + "/again" + self.path)])
            return self.answer(int(mode[6:]), "", [("Location", here + "/moved" + self.path)])
        if self.path.endswith("/listeners"):
            return self.listener(raw)
        headers_ok = (self.headers.get("Content-Encoding") == "gzip" and
                      self.headers.get("Content-Type") == "application/json" and
                      self.headers.get("User-Agent", "").startswith("orva-"))
        if not headers_ok:
            self.problem("headers: " + str(dict(self.headers)))
            return self.answer(400, "bad headers")
        try:
            body = json.loads(gzip.decompress(raw))
        except Exception as e:  # noqa: BLE001 - any bad body is the client's fault
            self.problem("body: " + repr(e))
            return self.answer(400, "bad body")
        if not isinstance(body, list) or not 1 <= len(body) <= 1000:
            self.problem("batch of %s" % (len(body) if isinstance(body, list) else "?"))
            return self.answer(400, "bad batch")
        for f in body:
            p = frame_problem(f)
            if p:
                self.problem(p + ": " + json.dumps(f))
                return self.answer(400, p)
        if mode == "400":
            return self.answer(400, "<img src=x onerror=alert(1)> refused for a test")
        if mode == "400-markers":
            return self.answer(400, "starting decoder channel 9 on 400.000 MHz\n"
                                    "stopping decoder channel 1 (exit 0)")
        dropped = []
        if mode == "202-errors":
            dropped, body = body[:2], body[2:]
        arrived = time.time()
        with open(FRAMES_FILE, "a") as out:
            for f in body:
                f["_arrived"] = arrived  # for the latency figure of the benchmarks
                out.write(json.dumps(f) + "\n")
        if mode == "201":
            return self.answer(201, "some frames were old")
        if mode == "202-errors":
            errors = [{"error_message": "DFM batch too small\n<b>line two</b>", "payload": f}
                      for f in dropped]
            return self.answer(202, json.dumps({"errors": errors}),
                               content_type="application/json")
        return self.answer(200, "OK")

    def listener(self, raw):
        ok = (self.headers.get("Content-Type") == "application/json" and
              self.headers.get("User-Agent", "").startswith("orva-"))
        try:
            record = json.loads(raw.decode("utf-8"))
        except Exception as e:  # noqa: BLE001 - a gzip'd body fails here, as on the tracker
            self.problem("listener body: " + repr(e))
            return self.answer(500, "internal server error")
        if not ok or not isinstance(record, dict) or "uploader_position" not in record:
            self.problem("listener record: " + json.dumps(record))
            return self.answer(500, "internal server error")
        with open(LISTENERS_FILE, "a") as out:
            out.write(json.dumps(record) + "\n")
        return self.answer(200, "OK")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
