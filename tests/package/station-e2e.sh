#!/usr/bin/env bash
# A new station owner's first hour, on a fresh Debian 12 system: a copy of
# the base system the install step made with debootstrap
# (tests/package/debian12-base.sh), which holds the package's dependencies.
#
#   tests/package/station-e2e.sh PACKAGE.deb UPGRADE.deb
#
# PACKAGE is installed with apt-get, which resolves its Depends against the
# installed system; the chroot has no package sources and apt may download
# nothing, so that the test contacts no host and a dependency missing from
# the base fails the install instead of being fetched. orva-web then runs as its
# service unit runs it (the unit's ExecStart, as the user orva; no systemd
# in a chroot), on 127.0.0.1 and a free port. Checked: the dashboard and a
# stopped station; the "try it" channel of config.ini enabled, Start with
# the key the package wrote, sondes within a minute, Stop leaving no
# receiver or decoder behind; an upgrade to UPGRADE (the same package with a
# higher version) keeping config.ini, the key and the logs; dpkg -r stopping
# what runs and dpkg -P removing the user and the station directory.
# Needs root and the base system.
set -euo pipefail
cd "$(dirname "$0")/../.."

package=$(realpath "$1")
upgrade=$(realpath "$2")
# shellcheck source=tests/package/debian12-base.sh
. tests/package/debian12-base.sh
work=build/debian12
base=$base_dir
root=$(realpath -m "$work/root")
station=/var/lib/orva

step() { echo "--- e2e ($SECONDS s): $*"; }
fail() {
    echo "e2e FAILED: $*" >&2
    exit 1
}

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# The processes whose root is the chroot, with their command name.
chroot_processes() {
    local dir pid
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [[ $(readlink "$dir/root" 2>/dev/null) == "$root" ]] || continue
        printf '%s %s\n' "$pid" "$(cat "$dir/comm" 2>/dev/null)"
    done
}

cleanup() {
    local pid _
    while read -r pid _; do
        kill -KILL "$pid" 2>/dev/null || true
    done < <(chroot_processes)
    umount "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT

fresh_root() {
    cleanup
    rm -rf "$root"
    cp -a "$base" "$root"
    mount -t proc proc "$root/proc"
    # No package sources: whatever apt-get would fetch is missing from the base.
    rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
    # A throw-away system: dpkg need not wait for every file to reach the disk.
    echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
    cp "$package" "$upgrade" "$root/tmp/"
}

free_port() {
    local port
    for ((port = 20000 + RANDOM % 20000; ; port++)); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
            echo "$port"
            return
        }
    done
}

# orva-web as its unit runs it, on 127.0.0.1 and the test's port.
start_web_server() {
    local unit exec_start
    unit=$(in_root sh -c 'ls /lib/systemd/system/orva-web.service /usr/lib/systemd/system/orva-web.service 2>/dev/null | head -n 1')
    [[ -n $unit ]] || fail "no orva-web.service installed"
    exec_start=$(sed -n 's/^ExecStart=//p' "$root$unit")
    [[ $exec_start == *"-bind 0.0.0.0 -port 8073"* ]] || fail "unexpected ExecStart: $exec_start"
    exec_start=${exec_start/-bind 0.0.0.0 -port 8073/-bind 127.0.0.1 -port $port}
    # shellcheck disable=SC2086 # the unit's command line, split as systemd splits it
    chroot --userspec=orva:orva "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=$station LANG=C.UTF-8 $exec_start >>"$work/orva-web.out" 2>&1 &
    web_pid=$!
    for ((i = 0; i < 100; i++)); do
        curl -fsS -o /dev/null "$url/" 2>/dev/null && return
        sleep 0.1
    done
    fail "orva-web did not answer on $url: $(tail -n 5 "$work/orva-web.out")"
}

stop_web_server() {
    kill -TERM "$web_pid" 2>/dev/null || true
    wait "$web_pid" 2>/dev/null || true
}

status_running() {
    curl -fsS "$url/api/status" | grep -q '"running": *true'
}

control() {
    curl -sS -o "$work/control.out" -w '%{http_code}' -X POST \
        -H "Authorization: Bearer $(tr -d ' \n' <"$root$station/control.key")" "$url/api/$1"
}

receiver_pid() {
    curl -fsS "$url/api/status" | sed -n 's/.*"pid": *"\{0,1\}\([0-9][0-9]*\).*/\1/p'
}

# Receivers and decoders still running in the chroot.
station_processes() {
    chroot_processes | awk '$2 ~ /^orva-(receiver|fake-dec)/ || $2 == "orva-web"' || true
}

# What the template tells an owner to do: the "try it" channel's lines
# uncommented.
enable_try_it() {
    awk '/^; Try it/ { found = 1 }
         found == 1 && /^; \[channel\./ { found = 2 }
         found == 2 && /^$/ { found = 3 }
         found == 2 { sub(/^; /, "") }
         { print }' "$1" >"$1.new"
    grep -q '^command = exec orva-fake-decoder' "$1.new" || fail "no \"try it\" channel in $1"
    cat "$1.new" >"$1"
    rm "$1.new"
}

# apt-get install of a package file copied into the chroot. With no package
# sources, a Depends the base lacks is an unmet dependency, not a fetch; the
# proxies to a closed local port make any download that is tried fail.
# (apt-get's --no-download refuses package files given by path.)
apt_install() {
    in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o Acquire::http::Proxy=http://127.0.0.1:9 -o Acquire::https::Proxy=http://127.0.0.1:9 \
        -o Acquire::ftp::Proxy=http://127.0.0.1:9 "/tmp/$(basename "$1")"
}

checksum() { md5sum <"$root$1" | cut -d' ' -f1; }

missing=$(base_missing)
[[ -z $missing ]] || fail "$missing"
# The Depends dpkg-shlibdeps computed, each in the base's list.
for dep in $(dpkg-deb -f "$package" Depends Recommends | sed 's/^[A-Za-z]*: //; s/([^)]*)//g; s/[,|]/ /g'); do
    [[ " ${base_packages[*]} " == *" $dep "* ]] ||
        fail "the package needs $dep: add it to base_packages in tests/package/debian12-base.sh and run tests/install-prerequisites.sh as root"
done
fresh_root
port=$(free_port)
url=http://127.0.0.1:$port
: >"$work/orva-web.out"

step "apt-get install ./$(basename "$package")"
apt_install "$package" >"$work/apt.log" 2>&1 || fail "apt-get install: see $work/apt.log"
grep -q "control key written to $station/control.key" "$work/apt.log" || fail "the install printed no key"
for f in web orva.sh config.ini control.key logs/sondes data pidfiles; do
    [[ -e $root$station/$f || -L $root$station/$f ]] || fail "$station/$f missing after the install"
done
[[ $(stat -c %u "$root$station/config.ini") == "$(in_root id -u orva)" ]] || fail "config.ini not owned by orva"
in_root id -nG orva | tr ' ' '\n' | grep -qx plugdev || fail "orva is not in the plugdev group, so rtl_fm cannot open a stick"
wants=/etc/systemd/system/multi-user.target.wants/orva-web.service
[[ -L $root$wants ]] || fail "the service is not enabled: no $wants"

step "orva-web as its unit runs it, on $url"
start_web_server
page=$(curl -fsS "$url/")
[[ $page == *"<html"* && $page == *"js/app.js"* ]] || fail "/ is not the dashboard"
status_running && fail "a fresh station runs"

step "the \"try it\" channel enabled, Start with the key from the install"
enable_try_it "$root$station/config.ini"
code=$(control start)
[[ $code == 200 ]] || fail "start answered $code: $(cat "$work/control.out")"
status_running || fail "not running after start: $(curl -sS "$url/api/status")"
for ((i = 0; i < 60; i++)); do
    [[ $(curl -fsS "$url/api/radiosondes") == *'"serial"'* ]] && break
    sleep 1
done
((i < 60)) || fail "no sonde in /api/radiosondes within a minute"

step "Stop: no receiver or decoder left"
code=$(control stop)
[[ $code == 200 ]] || fail "stop answered $code: $(cat "$work/control.out")"
status_running && fail "still running after stop"
left=$(station_processes | grep -v orva-web || true)
[[ -z $left ]] || fail "left running after stop: $left"

step "upgrade to ./$(basename "$upgrade") keeps config.ini, the key and the logs, and restarts the receiver"
code=$(control start)
[[ $code == 200 ]] || fail "the second start answered $code: $(cat "$work/control.out")"
old_pid=$(receiver_pid)
[[ -n $old_pid ]] || fail "no receiver pid in /api/status: $(curl -sS "$url/api/status")"
config_sum=$(checksum $station/config.ini)
key_sum=$(checksum $station/control.key)
log_sum=$(checksum $station/logs/orva.log)
log_size=$(stat -c %s "$root$station/logs/orva.log")
sonde_logs=$(ls "$root$station/logs/sondes")
[[ -n $sonde_logs ]] || fail "no sonde logs before the upgrade"
apt_install "$upgrade" >>"$work/apt.log" 2>&1 || fail "the upgrade: see $work/apt.log"
[[ $(checksum $station/config.ini) == "$config_sum" ]] || fail "the upgrade changed config.ini"
[[ $(checksum $station/control.key) == "$key_sum" ]] || fail "the upgrade changed the key"
# The station log may have grown; what it held is still there.
[[ $(head -c "$log_size" "$root$station/logs/orva.log" | md5sum | cut -d' ' -f1) == "$log_sum" ]] ||
    fail "the upgrade changed the station log"
for f in $sonde_logs; do
    [[ -s $root$station/logs/sondes/$f ]] || fail "the upgrade lost logs/sondes/$f"
done
new_pid=$(receiver_pid)
[[ -n $new_pid && $new_pid != "$old_pid" ]] || fail "the receiver was not restarted by the upgrade: $(curl -sS "$url/api/status")"
[[ ! -e $root$station/config.ini.dist ]] || fail "config.ini.dist written though the template is the same"
# A template changed since config.ini was laid out goes beside it.
echo "a template of an earlier version" | md5sum | cut -d' ' -f1 >"$root$station/.config.ini.template.md5"
in_root dpkg -i "/tmp/$(basename "$upgrade")" >>"$work/apt.log" 2>&1 || fail "the reinstall: see $work/apt.log"
[[ $(checksum $station/config.ini) == "$config_sum" ]] || fail "a changed template overwrote config.ini"
cmp -s "$root/usr/share/orva/config.ini" "$root$station/config.ini.dist" ||
    fail "a changed template is not beside config.ini as config.ini.dist"

step "dpkg -r stops the web server, the receiver and its decoders"
# systemd would restart the service on the upgrade; here it is done by hand.
stop_web_server
start_web_server
status_running || fail "the receiver does not run before dpkg -r"
in_root dpkg -r orva >>"$work/apt.log" 2>&1 || fail "dpkg -r: see $work/apt.log"
wait "$web_pid" 2>/dev/null || true
left=$(station_processes)
[[ -z $left ]] || fail "left running after dpkg -r: $left"
[[ -f $root$station/config.ini ]] || fail "dpkg -r removed the station's files"
in_root getent passwd orva >/dev/null || fail "dpkg -r removed the user"
# As Debian does: the service masked, so that its leftover link starts nothing.
[[ $(readlink "$root/etc/systemd/system/orva-web.service") == /dev/null ]] ||
    fail "the service is not masked after dpkg -r"

step "dpkg -P removes the user and $station"
in_root dpkg -P orva >>"$work/apt.log" 2>&1 || fail "dpkg -P: see $work/apt.log"
in_root getent passwd orva >/dev/null && fail "the user orva is still there after dpkg -P"
in_root getent group orva >/dev/null && fail "the group orva is still there after dpkg -P"
[[ ! -e $root$station ]] || fail "$station is still there after dpkg -P"
for f in $wants /etc/systemd/system/orva-web.service /etc/logrotate.d/orva; do
    [[ ! -e $root$f && ! -L $root$f ]] || fail "$f is still there after dpkg -P"
done

cleanup
rm -rf "$root"
echo "--- e2e: passed in $SECONDS s"
