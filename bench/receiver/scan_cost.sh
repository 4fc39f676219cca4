#!/bin/sh
# What the band scan costs and how fast it finds a sonde, with the test
# stand-ins for rtl_power, rtl_fm and orva-decode (tests/receiver/standins):
#
# 1. the time from a carrier's first appearance in the band to its first
#    frame in logs/sondes, for CARRIERS carriers one after another (default
#    5), against one scan pass (dwell_s) + 10 s;
# 2. the receiver's own CPU time while it scans an empty band for SECONDS
#    (default 300), extrapolated to an hour: rtl_power (here its stand-in)
#    is a child and not counted.
#
#   bench/receiver/scan_cost.sh build/release/receiver/orva-receiver [SECONDS] [CARRIERS]
#
# [scan] as an owner leaves it (400 to 406 MHz in 2.5 kHz bins, dwell_s 2),
# but quiet_min 0.05 so that the next carrier is not kept waiting. Runs in a
# station directory under $TMPDIR (default /tmp), removed at the end.
set -eu
receiver=$(realpath "$1")
seconds=${2:-300}
carriers=${3:-5}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-scan-cost-XXXXXX")
pid=
trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; sleep 1; rm -rf "$work"' EXIT
mkdir -p "$work/station" "$work/radio"
: >"$work/radio/carriers"
export PATH="$source_dir/tests/receiver/standins:$PATH" ORVA_STANDIN_DIR="$work/radio"
now_ms() { date +%s%3N; }

# 1. Carrier to first frame.
printf '[scan]\nenabled = true\nquiet_min = 0.05\n' >"$work/station/config.ini"
"$receiver" -d "$work/station" >"$work/receiver.out" 2>&1 &
pid=$!
sleep 3
for n in $(seq 1 "$carriers"); do
    mhz=$(awk -v n="$n" 'BEGIN { printf "%.3f", 400.5 + n * 0.71 }')
    hz=$(awk -v m="$mhz" 'BEGIN { printf "%d", m * 1e6 + 0.5 }')
    serial=S$(printf '%07d' "$n")
    printf '{"type":"RS41","serial":"%s","frame":1,"lat":48.1,"lon":11.5,"alt":1200}\n' \
        "$serial" >"$work/radio/$hz.iq"
    # Sometime within a pass, as a sonde switches on.
    sleep "0.$(awk -v n="$n" 'BEGIN { printf "%d", n * 37 % 10 }')"
    start=$(now_ms)
    echo "$mhz -60" >"$work/radio/carriers"
    while [ ! -s "$work/station/logs/sondes/$serial.json" ]; do
        sleep 0.05
        [ $(($(now_ms) - start)) -lt 60000 ] || { echo "carrier $n: no frame within 60 s"; exit 1; }
    done
    echo "carrier $n at $mhz MHz: first frame $(($(now_ms) - start)) ms after it appeared (goal: one pass of 2 s + 10 s)"
    : >"$work/radio/carriers"
    # Its channel ends after quiet_min and the stick scans again.
    while ! tail -n 1 "$work/station/logs/orva.log" | grep -q "stopping decoder channel"; do sleep 0.1; done
done
kill -TERM "$pid"
wait "$pid" || true

# 2. The receiver's CPU while it scans an empty band.
rm -rf "$work/station/logs" "$work/radio"/*.iq "$work/radio/rtl_power.calls"
"$receiver" -d "$work/station" >"$work/receiver.out" 2>&1 &
pid=$!
sleep "$seconds"
ticks=$(getconf CLK_TCK)
passes=$(wc -l <"$work/radio/rtl_power.calls")
awk -v t="$ticks" -v s="$seconds" -v p="$passes" \
    -v cpu="$(awk '{ print $14 + $15 }' "/proc/$pid/stat")" \
    -v hwm="$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")" 'BEGIN {
    printf "scanning %d s, %d passes of 2400 bins: receiver %.2f CPU s = %.1f CPU s an hour (goal 20); peak RSS %d KiB\n",
        s, p, cpu / t, cpu / t / s * 3600, hwm
}'
