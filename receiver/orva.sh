#!/bin/sh
# orva.sh: the control script of a station: status, start, stop, restart.
#
# It works on the station directory it lies in (a link to it counts as lying
# there), or on $ORVA_STATION when that is set.
#
#   start    runs orva-receiver -d STATION -p pidfiles/orva.pid in a session
#            of its own, waits until every decoder of config.ini runs and
#            prints the channels started; when the receiver refuses to start
#            (a config.ini it cannot use), prints its message and fails
#   stop     ends the receiver, which stops its decoders, and whatever is
#            left of its session
#   status   one line, "running (pid N)" with exit status 0, or "stopped"
#            with exit status 3
#   restart  stop, then start
#
# The receiver is $ORVA_RECEIVER, bin/orva-receiver in the station directory,
# or orva-receiver on the PATH. Its standard error goes to
# pidfiles/orva.err; the station log is logs/orva.log.
#
# One start, stop or restart at a time (pidfiles/control.lock); one that
# cannot have the lock within $ORVA_LOCK_WAIT_S seconds (30) fails.
#
# It only ever signals the station's own processes: the receiver is known by
# its program file (/proc/PID/exe) and by leading its session, and what is
# left of a session whose leader is gone is ended only when every process in
# it is the station's (started with ORVA_STATION_DIR naming this station, or
# working inside it).
#
# ORVA_DEMO=1 is the demo station's setting: a station log from earlier runs
# (logs/orva.log.seed) on the first run, and a loop beside the receiver that
# rewrites data/spectrum_live.json every 3 s with a noise floor and a peak at
# each channel's frequency.
case $0 in
    /*) SELF=$0 ;;
    *) SELF=$(pwd)/$0 ;;
esac
cd "${ORVA_STATION:-$(dirname "$0")}" || exit 1
STATION_DIR=$(pwd -P)
PIDFILE=pidfiles/orva.pid
ERRFILE=pidfiles/orva.err
SPECTRUM_PIDFILE=pidfiles/spectrum.pid
LOG=logs/orva.log
LIVE=data/spectrum_live.json

mkdir -p pidfiles logs/sondes data
if [ "${ORVA_DEMO:-}" = 1 ] && [ ! -f "$LOG" ] && [ -f logs/orva.log.seed ]; then
    cp logs/orva.log.seed "$LOG"
fi

now() { date -u '+%Y-%m-%dT%H:%M:%SZ'; }
log() { printf '%s %s\n' "$(now)" "$*" >> "$LOG"; }

# Runs and is not a zombie waiting to be reaped (nor gone meanwhile).
alive() {
    kill -0 "$1" 2>/dev/null || return 1
    case $(ps -o stat= -p "$1" 2>/dev/null) in Z* | "") return 1 ;; esac
    return 0
}

pid_in_file() { [ -f "$1" ] && tr -dc '0-9' < "$1"; }

session_of() { ps -o sid= -p "$1" 2>/dev/null | tr -d ' '; }

# A pid file outlives a power cut; its number may belong to another program
# after the next boot. The receiver runs the program orva-receiver (under
# qemu, named by one of qemu's arguments) and leads its session.
is_receiver() {
    exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
    exe=${exe% (deleted)}
    case ${exe##*/} in
        orva-receiver) ;;
        qemu-*)
            tr '\0' '\n' 2> /dev/null < "/proc/$1/cmdline" |
                grep -q '^\(.*/\)\{0,1\}orva-receiver$' || return 1
            ;;
        *) return 1 ;;
    esac
    [ "$(session_of "$1")" = "$1" ]
}

# Started by this script for this station (it hands ORVA_STATION_DIR on to
# the receiver, which hands it on to its decoders), or working inside it.
station_own() {
    tr '\0' '\n' 2> /dev/null < "/proc/$1/environ" | grep -qxF "ORVA_STATION_DIR=$STATION_DIR" &&
        return 0
    case $(readlink "/proc/$1/cwd" 2>/dev/null) in
        "$STATION_DIR" | "$STATION_DIR"/*) return 0 ;;
    esac
    return 1
}

running_pid() {
    pid=$(pid_in_file "$PIDFILE")
    [ -n "$pid" ] && alive "$pid" && is_receiver "$pid" || return 1
    echo "$pid"
}

find_receiver() {
    for f in "${ORVA_RECEIVER:-}" bin/orva-receiver; do
        if [ -n "$f" ] && [ -f "$f" ] && [ -x "$f" ]; then
            echo "$f"
            return 0
        fi
    done
    command -v orva-receiver
}

# The channels the station log has started and not stopped.
open_channels() {
    [ -f "$LOG" ] || return 0
    tail -c 524288 "$LOG" | awk '
        / starting decoder channel / { for (i = 1; i < NF; i++) if ($i == "channel") { on[$(i + 1)] = 1; break } }
        / stopping decoder channel / { for (i = 1; i < NF; i++) if ($i == "channel") { delete on[$(i + 1)]; break } }
        END { for (c in on) print c }'
}

# Processes left in the session the receiver led (it is started with setsid):
# decoders that outlived a receiver killed without its stop.
end_session() {
    command -v pkill > /dev/null 2>&1 || return 0
    pkill -TERM -s "$1" 2>/dev/null || return 0
    i=0
    while pgrep -s "$1" > /dev/null 2>&1 && [ $i -lt 30 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    pkill -KILL -s "$1" 2>/dev/null
    return 0
}

# The session of a receiver that ended without its stop. A live process of
# that number is another program, left alone. A session whose leader is gone
# may be anyone's (the pid file may be from before a reboot): it is ended only
# when every process left in it is the station's own.
end_stale_session() {
    # 0 would be the caller's own session to pgrep and pkill.
    [ "$1" -gt 1 ] 2> /dev/null || return 0
    alive "$1" && return 0
    command -v pgrep > /dev/null 2>&1 || return 0
    for member in $(pgrep -s "$1" 2>/dev/null); do
        # The leader itself is ending (killed, not yet reaped); one that ended
        # meanwhile, or a zombie, is no one's.
        [ "$member" = "$1" ] && continue
        if ! station_own "$member" && alive "$member"; then
            log "session $1 of the pid file left alone: process $member in it is not the station's"
            return 0
        fi
    done
    end_session "$1"
}

if command -v setsid > /dev/null 2>&1; then DETACH="setsid"; else DETACH="nohup"; fi

write_spectrum() {
    awk -v seed="$(date +%s)" -v updated="$(now)" -v peaks="$*" '
        function mhz(f,   s) {
            s = sprintf("%.3f", f)
            sub(/0+$/, "", s)
            sub(/\.$/, ".0", s)
            return s
        }
        BEGIN {
            n = split(peaks, peak, " ")
            srand(seed)
            for (k = 1; k <= n; k++) top[k] = -60 - rand() * 14
            printf "{\"points\":["
            for (i = 0; i <= 1200; i++) {
                f = 400 + i * 0.005
                db = -97.5 + rand() * 3.5
                for (k = 1; k <= n; k++) {
                    d = (f - peak[k]) / 0.005
                    if (top[k] - 6 * d * d > db) db = top[k] - 6 * d * d + rand()
                }
                printf "%s[%s,%.1f]", (i ? "," : ""), mhz(f), db
            }
            printf "],\"updated\":\"%s\"}\n", updated
        }' > "$LIVE.tmp" && mv -f "$LIVE.tmp" "$LIVE"
}

# Runs in the background while the receiver runs: the demo's live spectrum.
spectrum_loop() {
    receiver=$1
    shift
    while alive "$receiver"; do
        write_spectrum "$@"
        sleep 3
    done
    rm -f "$LIVE" "$LIVE.tmp"
}

stop_spectrum() {
    sp=$(pid_in_file "$SPECTRUM_PIDFILE")
    if [ -n "$sp" ] && alive "$sp" && station_own "$sp" && [ "$(session_of "$sp")" = "$sp" ]; then
        # The loop and the sleep it waits for: the session it leads.
        end_session "$sp"
        kill -TERM "$sp" 2>/dev/null
    fi
    rm -f "$SPECTRUM_PIDFILE"
    [ "${ORVA_DEMO:-}" = 1 ] && rm -f "$LIVE" "$LIVE.tmp"
    return 0
}

do_start() {
    if pid=$(running_pid); then
        echo "already running (pid $pid)"
        return 0
    fi
    stop_spectrum
    if old=$(pid_in_file "$PIDFILE") && [ -n "$old" ]; then
        # The receiver ended without its stop (killed, or the power went).
        end_stale_session "$old"
        for ch in $(open_channels); do
            log "stopping decoder channel $ch (found not running)"
        done
        rm -f "$PIDFILE"
    fi
    if ! receiver=$(find_receiver); then
        echo "orva-receiver not found: install the orva package or set ORVA_RECEIVER"
        return 1
    fi
    log_size=0
    [ -f "$LOG" ] && log_size=$(wc -c < "$LOG")
    # Detached, and nothing of the caller's handed on: the receiver must not
    # hold the pipe its caller reads until end of file.
    ORVA_STATION_DIR=$STATION_DIR $DETACH "$receiver" -d . -p "$PIDFILE" \
        < /dev/null > /dev/null 2> "$ERRFILE" 9>&- &
    launched=$!
    # The receiver writes its pid file once every decoder runs.
    i=0
    while [ ! -s "$PIDFILE" ]; do
        if ! alive "$launched"; then
            wait "$launched"
            status=$?
            if [ -s "$ERRFILE" ]; then
                cat "$ERRFILE"
            else
                echo "orva-receiver did not start; the end of $LOG:"
                tail -n 5 "$LOG"
            fi
            [ $status -ne 0 ] && return $status
            return 1
        fi
        if [ $i -ge 150 ]; then
            kill -TERM "$launched" 2>/dev/null
            echo "orva-receiver did not start within 15 s; the end of $LOG:"
            tail -n 5 "$LOG"
            return 1
        fi
        sleep 0.1
        i=$((i + 1))
    done
    pid=$(pid_in_file "$PIDFILE")
    started=$(tail -c +$((log_size + 1)) "$LOG" |
        sed -n 's/.* starting decoder channel \([^ ]*\) on \([0-9.]*\) MHz$/\1 \2/p')
    if [ "${ORVA_DEMO:-}" = 1 ]; then
        # shellcheck disable=SC2046 # one word per frequency
        ORVA_STATION_DIR=$STATION_DIR $DETACH /bin/sh "$SELF" spectrum-loop "$pid" \
            $(echo "$started" | awk '{ print $2 }') < /dev/null > /dev/null 2>&1 9>&- &
        echo $! > "$SPECTRUM_PIDFILE"
    fi
    echo "$started" | awk 'NF { print "channel " $1 ": " $2 " MHz" }'
    echo "started (pid $pid)"
}

do_stop() {
    stop_spectrum
    if ! pid=$(running_pid); then
        old=$(pid_in_file "$PIDFILE")
        [ -n "$old" ] && end_stale_session "$old"
        rm -f "$PIDFILE"
        echo "not running"
        return 0
    fi
    kill -TERM "$pid"
    # The receiver stops its decoders, logs it and removes its pid file; a
    # decoder that ignores SIGTERM takes it 3 s more.
    i=0
    while alive "$pid"; do
        if [ $i -ge 200 ]; then
            kill -KILL "$pid" 2>/dev/null
            for ch in $(open_channels); do
                log "stopping decoder channel $ch (receiver killed)"
            done
            break
        fi
        sleep 0.1
        i=$((i + 1))
    done
    end_session "$pid"
    rm -f "$PIDFILE"
    echo "stopped (pid $pid)"
}

# One start, stop or restart at a time: two presses of Start must not run
# two receivers. The lock's descriptor is not handed on to what starts.
serialise() {
    command -v flock > /dev/null 2>&1 || return 0
    exec 9> pidfiles/control.lock
    if ! flock -w "${ORVA_LOCK_WAIT_S:-30}" 9; then
        echo "another start, stop or restart of this station is still running" \
            "($STATION_DIR/pidfiles/control.lock is held): try again later" >&2
        exit 1
    fi
}

case "$1" in
    start | stop | restart) serialise ;;
esac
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
    spectrum-loop)
        shift
        spectrum_loop "$@"
        ;;
    *)
        echo "usage: $0 status|start|stop|restart" >&2
        exit 2
        ;;
esac
