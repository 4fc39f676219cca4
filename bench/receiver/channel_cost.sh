#!/bin/sh
# What a station's receiver costs while it runs: orva-receiver with three
# fake channels, each printing one frame a second, for SECONDS (default 300);
# then the receiver's CPU time, extrapolated to an hour, and its memory, and
# the same for the decoders beside it.
#
#   bench/receiver/channel_cost.sh build/release/receiver/orva-receiver [SECONDS]
#
# Runs in a station directory under $TMPDIR (default /tmp), removed at the end.
set -eu
receiver=$(realpath "$1")
seconds=${2:-300}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
decoder=$source_dir/examples/fake-decoder/orva-fake-decoder
station=$(mktemp -d "${TMPDIR:-/tmp}/orva-cost-XXXXXX")
trap 'kill -TERM "$pid" 2>/dev/null; sleep 1; rm -rf "$station"' EXIT

: > "$station/config.ini"
n=1
for mhz in 403.500 405.100 402.500; do
    printf '[channel.%s]\nfrequency_mhz = %s\ncommand = exec /bin/sh %s -t RS41,DFM,M10 -F %s -n 0\n' \
        "$n" "$mhz" "$decoder" "$mhz" >> "$station/config.ini"
    n=$((n + 1))
done

"$receiver" -d "$station" > "$station/receiver.out" 2>&1 &
pid=$!
sleep "$seconds"

ticks=$(getconf CLK_TCK)
# utime + stime of a process, and of its children not yet reaped
cpu_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rx_cpu=$(cpu_of "$pid")
dec_cpu=0
for child in $(pgrep -P "$pid"); do
    dec_cpu=$((dec_cpu + $(cpu_of "$child")))
    for grandchild in $(pgrep -P "$child"); do
        dec_cpu=$((dec_cpu + $(cpu_of "$grandchild")))
    done
done
frames=$(cat "$station"/logs/sondes/*.json | wc -l)
awk -v rx="$rx_cpu" -v dec="$dec_cpu" -v t="$ticks" -v s="$seconds" -v f="$frames" \
    -v rss="$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")" \
    -v hwm="$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")" 'BEGIN {
    printf "%d s, %d frames (%.2f a second)\n", s, f, f / s
    printf "receiver: %.2f CPU s in %d s = %.1f CPU s an hour; RSS %d KiB (peak %d KiB)\n",
        rx / t, s, rx / t / s * 3600, rss, hwm
    printf "decoders: %.2f CPU s = %.1f CPU s an hour (three fake decoders, for comparison)\n",
        dec / t, dec / t / s * 3600
}'
