#!/bin/sh
# Control script of the demo station: status, start, stop, restart.
#
# "start" runs the example receiver, orva-receiver, in the background with
# three decoder channels. Each channel's decoder is the fake decoder, which
# flies simulated radiosondes 20 times faster than real time, one after the
# other. The receiver writes the channels' start and stop lines to
# logs/orva.log, every frame to logs/sondes/<serial>.json, and
# pidfiles/orva.pid once all decoders run. Beside it a small loop rewrites
# data/spectrum_live.json every 3 s with a noise floor and a peak at each
# channel's frequency. "stop" ends both (the receiver stops its decoders).
# "status" exits 0 while the receiver runs and 3 when it does not.
#
# The receiver is looked for in $ORVA_RECEIVER, bin/orva-receiver (every
# build of the project writes it), ../../build/release/examples/receiver/
# and the PATH; the fake decoder in $ORVA_FAKE_DECODER, bin/orva-fake-decoder
# and ../fake-decoder/.
cd "$(dirname "$0")" || exit 1
SELF=./${0##*/}
PIDFILE=pidfiles/orva.pid
SPECTRUM_PIDFILE=pidfiles/spectrum.pid
LOG=logs/orva.log
SEED=logs/orva.log.seed
LIVE=data/spectrum_live.json

mkdir -p pidfiles logs/sondes data
# The first run takes over the log of earlier sessions, so the demo has a
# history to show before its first start.
if [ ! -f "$LOG" ] && [ -f "$SEED" ]; then cp "$SEED" "$LOG"; fi

now() { date -u '+%Y-%m-%dT%H:%M:%SZ'; }
log() { printf '%s %s\n' "$(now)" "$*" >> "$LOG"; }

# channel, frequency in MHz, the types its decoder hears one after the other,
# and how far into the first flight the decoder starts, in seconds: one sonde
# climbing low, one climbing high, one coming down
channels() {
    printf '%s\n' \
        "1 403.500 RS41,iMet 240" \
        "2 405.100 DFM,M20 2600" \
        "3 402.500 M10,RS41 6300"
}

# One word for the shell, whatever it holds.
quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

# Runs and is not a zombie waiting to be reaped.
alive() {
    kill -0 "$1" 2>/dev/null || return 1
    case $(ps -o stat= -p "$1" 2>/dev/null) in Z*) return 1 ;; esac
    return 0
}

running_pid() {
    [ -f "$PIDFILE" ] || return 1
    pid=$(tr -dc '0-9' < "$PIDFILE")
    [ -n "$pid" ] && alive "$pid" || return 1
    echo "$pid"
}

# The first of the candidates that is an executable file.
first_executable() {
    for f in "$@"; do
        if [ -n "$f" ] && [ -f "$f" ] && [ -x "$f" ]; then
            echo "$f"
            return 0
        fi
    done
    return 1
}

find_receiver() {
    first_executable "${ORVA_RECEIVER:-}" bin/orva-receiver \
        ../../build/release/examples/receiver/orva-receiver && return 0
    command -v orva-receiver
}

find_decoder() {
    first_executable "${ORVA_FAKE_DECODER:-}" bin/orva-fake-decoder \
        ../fake-decoder/orva-fake-decoder
}

# The session of the receiver holds it and every decoder it started, when it
# was started with setsid.
own_session() { [ "$(ps -o sid= -p "$1" 2>/dev/null | tr -d ' ')" = "$1" ]; }

if command -v setsid > /dev/null 2>&1; then DETACH=setsid; else DETACH=nohup; fi

write_spectrum() {
    channels | awk -v seed="$(date +%s)" -v updated="$(now)" '
        function mhz(f,   s) {
            s = sprintf("%.3f", f)
            sub(/0+$/, "", s)
            sub(/\.$/, ".0", s)
            return s
        }
        { peak[++n] = $2 }
        END {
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

# Runs in the background while the receiver runs.
spectrum_loop() {
    while alive "$1"; do
        write_spectrum
        sleep 3
    done
    rm -f "$LIVE" "$LIVE.tmp"
}

stop_spectrum() {
    [ -f "$SPECTRUM_PIDFILE" ] || return 0
    sp=$(tr -dc '0-9' < "$SPECTRUM_PIDFILE")
    if [ -n "$sp" ] && alive "$sp"; then
        # The loop and the sleep it waits for.
        if own_session "$sp"; then kill -TERM "-$sp" 2>/dev/null; else kill -TERM "$sp"; fi
        i=0
        while alive "$sp" && [ $i -lt 20 ]; do
            sleep 0.1
            i=$((i + 1))
        done
    fi
    rm -f "$SPECTRUM_PIDFILE" "$LIVE" "$LIVE.tmp"
}

do_start() {
    if pid=$(running_pid); then
        echo "already running (pid $pid)"
        return 0
    fi
    stop_spectrum
    if [ -f "$PIDFILE" ]; then
        # The receiver ended without a stop: close its channels in the log.
        channels | while read -r ch mhz types offset; do
            log "stopping decoder channel $ch (found not running)"
        done
        rm -f "$PIDFILE"
    fi
    if ! receiver=$(find_receiver); then
        echo "orva-receiver not found: build the project (cmake --preset release &&" \
            "cmake --build --preset release) or set ORVA_RECEIVER"
        return 1
    fi
    if ! decoder=$(find_decoder); then
        echo "orva-fake-decoder not found: set ORVA_FAKE_DECODER"
        return 1
    fi
    set --
    while read -r ch mhz types offset; do
        set -- "$@" -c "$mhz:exec $(quote "$decoder") -t $types -o $offset -F $mhz -d 20 -r 1 -n 0"
    done <<EOF
$(channels)
EOF
    # Detached, and nothing of the caller's handed on: the receiver must not
    # hold the pipe its caller reads until end of file.
    $DETACH "$receiver" -d . -p "$PIDFILE" "$@" < /dev/null >> "$LOG" 2>&1 9>&- &
    launched=$!
    # The receiver writes its pid file once every decoder runs.
    i=0
    while [ ! -s "$PIDFILE" ]; do
        if ! alive "$launched" || [ $i -ge 150 ]; then
            kill -TERM "$launched" 2>/dev/null
            echo "orva-receiver did not start; the end of $LOG:"
            tail -n 5 "$LOG"
            return 1
        fi
        sleep 0.1
        i=$((i + 1))
    done
    pid=$(tr -dc '0-9' < "$PIDFILE")
    $DETACH /bin/sh "$SELF" spectrum-loop "$pid" < /dev/null > /dev/null 2>&1 9>&- &
    echo $! > "$SPECTRUM_PIDFILE"
    channels | while read -r ch mhz types offset; do
        echo "channel $ch: $mhz MHz, $types"
    done
    echo "started (pid $pid)"
}

do_stop() {
    stop_spectrum
    if ! pid=$(running_pid); then
        rm -f "$PIDFILE"
        echo "not running"
        return 0
    fi
    kill -TERM "$pid"
    # The receiver stops its decoders, logs it and removes its pid file.
    i=0
    while alive "$pid"; do
        if [ $i -ge 150 ]; then
            if own_session "$pid"; then pkill -KILL -s "$pid"; else kill -KILL "$pid"; fi
            channels | while read -r ch mhz types offset; do
                log "stopping decoder channel $ch (receiver killed)"
            done
            break
        fi
        sleep 0.1
        i=$((i + 1))
    done
    rm -f "$PIDFILE"
    echo "stopped (pid $pid)"
}

# One start, stop or restart at a time: two presses of Start must not run
# two receivers. The lock's descriptor is not handed on to what starts.
serialise() {
    command -v flock > /dev/null 2>&1 || return 0
    exec 9> pidfiles/control.lock
    flock -w 30 9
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
    spectrum-loop) spectrum_loop "$2" ;;
    *)
        echo "usage: $0 status|start|stop|restart" >&2
        exit 2
        ;;
esac
