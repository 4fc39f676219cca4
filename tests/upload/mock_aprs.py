#!/usr/bin/env python3
"""A stand-in for an APRS-IS server, for tests only.

Listens on 127.0.0.1 (a free port, printed as the first line of standard
output). Greets with a comment line, checks the login line
"user CALL pass CODE vers NAME VERSION" and the passcode of CALL, answers
"# logresp CALL verified, server MOCK" (or "unverified" for a wrong passcode),
records every later line in PACKETS_FILE and the login lines in
PACKETS_FILE.logins. Writing a mode to MODE_FILE changes what it does for new
connections:
  ok        as above
  refuse    every login answered "unverified"
  drop      the connection closed after the first packet
  silent    logged in, then nothing more is said (no keep-alive comments)
Otherwise a comment line is sent every second, as servers keep connections alive.
"""
import socket
import sys
import threading
import time

PACKETS_FILE, MODE_FILE = sys.argv[1:3]
lock = threading.Lock()


def passcode(callsign):
    call = callsign.split("-")[0].upper()
    h = 0x73E2
    for i in range(0, len(call), 2):
        h ^= ord(call[i]) << 8
        if i + 1 < len(call):
            h ^= ord(call[i + 1])
    return h & 0x7FFF


def record(path, line):
    with lock, open(path, "a") as out:
        out.write(line + "\n")


def mode():
    try:
        return open(MODE_FILE).read().strip() or "ok"
    except OSError:
        return "ok"


def serve(conn):
    m = mode()
    conn.settimeout(1.0)
    try:
        conn.sendall(b"# mock aprs-is 1.0\r\n")
        buf = b""
        while b"\n" not in buf:
            try:
                chunk = conn.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                return
            buf += chunk
        line, buf = buf.split(b"\n", 1)
        login = line.decode(errors="replace").rstrip("\r")
        record(PACKETS_FILE + ".logins", login)
        words = login.split(" ")
        good = (len(words) >= 6 and words[0] == "user" and words[2] == "pass" and
                words[4] == "vers" and words[3].isdigit() and
                int(words[3]) == passcode(words[1]) and m != "refuse")
        call = words[1] if len(words) > 1 else "?"
        conn.sendall(("# logresp %s %s, server MOCK\r\n" %
                      (call, "verified" if good else "unverified")).encode())
        packets = 0
        last_comment = time.time()
        while True:
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                record(PACKETS_FILE, line.decode(errors="replace").rstrip("\r"))
                packets += 1
                if m == "drop" and packets >= 1:
                    return
            if m != "silent" and time.time() - last_comment >= 1:
                conn.sendall(b"# keepalive\r\n")
                last_comment = time.time()
            try:
                chunk = conn.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                return
            buf += chunk
    except OSError:
        pass
    finally:
        conn.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
