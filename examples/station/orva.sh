#!/bin/sh
# Control script of the demo station: the station's own control script
# (receiver/orva.sh) with the demo's setting, which adds the live spectrum.
# Its channels are those of config.ini: three fake decoders, each flying
# simulated radiosondes 20 times faster than real time.
#
# Every build writes bin/ (git-ignored) with bin/orva-control, which runs the
# control script of the build's source tree, and the receiver and fake
# decoder of that build; copies of the station carry bin/ along.
here=$(cd "$(dirname "$0")" && pwd) || exit 1
ORVA_STATION=$here
ORVA_DEMO=1
export ORVA_STATION ORVA_DEMO
for script in "$here/bin/orva-control" "$here/../../receiver/orva.sh"; do
    [ -f "$script" ] && exec /bin/sh "$script" "$@"
done
echo "the station's control script was not found: build the project" \
    "(cmake --preset release && cmake --build --preset release)"
exit 1
