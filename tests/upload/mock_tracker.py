#!/usr/bin/env python3
"""A stand-in for the public tracker's telemetry interface, for tests only.

Listens on 127.0.0.1 (a free port, printed as the first line of standard
output). PUT /sondes/telemetry and PUT /listeners take a gzip'd JSON body,
check every frame, and record the good ones in FRAMES_FILE (one JSON object a
line). How it answers is set by writing a mode to MODE_FILE, read at each
request:
  200          sent
  201          sent, with a text
  400          refused, with a text
  400-markers  refused, with a text holding the station log's channel lines
  500          a server error
  hang         no answer for 60 s (past the client's time-out)
  reset        the connection reset without an answer
Problems with a request (a frame that does not check out, a wrong header) are
appended to ERRORS_FILE and answered 400.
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
                 "M20": "Meteomodem", "iMet-4": "Intermet Systems", "LMS6": "Lockheed Martin",
                 "MRZ": "Meteo-Radiy", "MTS01": "Meteosis", "iMS-100": "Meisei"}
SERIALS = {"DFM": re.compile(r"^\d+$"), "M10": re.compile(r"^\d{3}-\d+-\d+$"),
           "M20": re.compile(r"^\d{3}-\d+-\d+$")}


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
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def problem(self, text):
        with open(ERRORS_FILE, "a") as out:
            out.write(text + "\n")

    def answer(self, status, text=""):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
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
        if self.path.endswith("/listeners"):
            with open(LISTENERS_FILE, "a") as out:
                out.write(json.dumps(body) + "\n")
            return self.answer(200, "OK")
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
        arrived = time.time()
        with open(FRAMES_FILE, "a") as out:
            for f in body:
                f["_arrived"] = arrived  # for the latency figure of the benchmarks
                out.write(json.dumps(f) + "\n")
        if mode == "201":
            return self.answer(201, "some frames were old")
        return self.answer(200, "OK")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
