#!/bin/sh
# Control script of the demo station: status, start, stop, restart.
# "status" exits 0 while the station runs and 3 when it is stopped; start and
# stop write pidfiles/orva.pid and record each decoder channel that starts
# and stops in logs/orva.log. The decoders are stood in for by one sleeping
# process.
cd "$(dirname "$0")" || exit 1
PIDFILE=pidfiles/orva.pid
LOG=logs/orva.log
SEED=logs/orva.log.seed

mkdir -p pidfiles logs
# The first run takes over the log of earlier sessions, so the demo has a
# history to show before its first start.
if [ ! -f "$LOG" ] && [ -f "$SEED" ]; then cp "$SEED" "$LOG"; fi

now() { date -u '+%Y-%m-%dT%H:%M:%SZ'; }
log() { printf '%s %s\n' "$(now)" "$*" >> "$LOG"; }

# channel, then its frequency: the peaks of the last scan
channels() {
    printf '%s\n' "1 403.500" "2 405.100" "3 402.500"
}

running_pid() {
    [ -f "$PIDFILE" ] || return 1
    pid=$(tr -dc '0-9' < "$PIDFILE")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
    # Dead but not yet reaped does not count as running.
    case $(ps -o stat= -p "$pid" 2>/dev/null) in Z*) return 1 ;; esac
    echo "$pid"
}

do_start() {
    if pid=$(running_pid); then
        echo "already running (pid $pid)"
        return 0
    fi
    if [ -f "$PIDFILE" ]; then
        # The decoders ended without a stop: close their channels in the log.
        channels | while read -r ch mhz; do
            log "stopping decoder channel $ch (found not running)"
        done
        rm -f "$PIDFILE"
    fi
    # Nothing of the caller's is handed on: the stand-in must not hold the
    # pipe its caller reads until end of file.
    nohup sleep 2147483647 < /dev/null > /dev/null 2>&1 &
    pid=$!
    echo "$pid" > "$PIDFILE"
    log "station started (pid $pid)"
    channels | while read -r ch mhz; do
        log "starting decoder channel $ch on $mhz MHz"
        echo "channel $ch: $mhz MHz"
    done
    echo "started (pid $pid)"
}

do_stop() {
    if ! pid=$(running_pid); then
        rm -f "$PIDFILE"
        echo "not running"
        return 0
    fi
    kill "$pid" 2>/dev/null
    channels | while read -r ch mhz; do
        log "stopping decoder channel $ch"
    done
    log "station stopped (pid $pid)"
    rm -f "$PIDFILE"
    echo "stopped (pid $pid)"
}

case "$1" in
    status)
        if pid=$(running_pid); then
            echo "running (pid $pid)"
            exit 0
        fi
        echo "stopped"
        exit 3
        ;;
    start) do_start ;;
    stop) do_stop ;;
    restart)
        do_stop
        do_start
        ;;
    *)
        echo "usage: $0 status|start|stop|restart" >&2
        exit 2
        ;;
esac
