#!/bin/sh
# Control script of the demo station: status, start, stop, restart.
# "status" exits 0 while the station runs and 3 when it is stopped; the
# station log records each decoder channel that starts and stops.
cd "$(dirname "$0")" || exit 1
PIDFILE=pidfiles/orva.pid
LOG=logs/orva.log
CHANNELS="1 2 3"

log() { printf '%s %s\n' "$(date -u '+%Y-%m-%dT%H:%M:%SZ')" "$*" >> "$LOG"; }

running_pid() {
    [ -f "$PIDFILE" ] || return 1
    pid=$(tr -dc '0-9' < "$PIDFILE")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

do_start() {
    if pid=$(running_pid); then echo "already running (pid $pid)"; return 0; fi
    mkdir -p pidfiles logs
    # The decoders stand in as one sleeping process; its output goes to the
    # log, never to the caller's pipe, so the caller is not kept waiting.
    nohup sh -c 'while :; do sleep 60; done' > /dev/null 2>&1 &
    echo $! > "$PIDFILE"
    for ch in $CHANNELS; do log "starting decoder channel $ch (demo)"; done
    echo "started (pid $!)"
}

do_stop() {
    if ! pid=$(running_pid); then echo "not running"; rm -f "$PIDFILE"; return 0; fi
    kill "$pid" 2>/dev/null
    for ch in $CHANNELS; do log "stopping decoder channel $ch"; done
    rm -f "$PIDFILE"
    echo "stopped (pid $pid)"
}

case "$1" in
    status)
        if pid=$(running_pid); then echo "running (pid $pid)"; exit 0; fi
        echo "stopped"; exit 3 ;;
    start) do_start ;;
    stop) do_stop ;;
    restart) do_stop; do_start ;;
    *) echo "usage: $0 status|start|stop|restart" >&2; exit 2 ;;
esac
