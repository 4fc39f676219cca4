#!/usr/bin/env bash
# The package's scripts run as root in a station directory that the user
# orva owns and may have tampered with: planted links, a replaced control
# script, a race against the key step. Root must write nothing through them,
# run no script orva controls, and hand orva nothing of its terminal.
#
#   tests/package/scripts-as-root.sh
#
# Runs postinst and prerm from packaging/ in a copy of the Debian 12 base
# system (tests/package/debian12-base.sh), with a stand-in for the packaged
# control script that records how it was run. Needs root and the base.
set -euo pipefail
cd "$(dirname "$0")/../.."

# shellcheck source=tests/package/debian12-base.sh
. tests/package/debian12-base.sh
missing=$(base_missing)
if [[ -n $missing ]]; then
    echo "scripts-as-root FAILED: $missing" >&2
    exit 1
fi
root=$(realpath -m build/debian12/scripts-root)
station=/var/lib/orva

fail() {
    echo "scripts-as-root FAILED: $*" >&2
    exit 1
}
step() { echo "--- scripts as root ($SECONDS s): $*"; }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
owner_mode() { in_root stat -c '%U %a' "$1"; }
as_orva() { chroot --userspec=orva:orva "$root" env -i PATH=/usr/bin:/bin HOME=$station "$@"; }

cleanup() {
    local dir
    for dir in /proc/[0-9]*; do
        [[ $(readlink "$dir/root" 2>/dev/null) == "$root" ]] && kill -KILL "${dir#/proc/}" 2>/dev/null
    done
    umount "$root/proc" 2>/dev/null || true
    return 0
}
trap cleanup EXIT

cleanup
rm -rf "$root"
cp -a "$base_dir" "$root"
mount -t proc proc "$root/proc"
install -m 0755 packaging/postinst packaging/prerm "$root/tmp/"
# What the package would bring: the template, the pages, and a control script
# that records its user, its standard input, its session and its arguments.
mkdir -p "$root/usr/share/orva/web" "$root/usr/lib/orva"
cp packaging/config.ini "$root/usr/share/orva/config.ini"
cat >"$root/usr/lib/orva/orva.sh" <<'EOF'
#!/bin/sh
echo "$(id -un) stdin=$(readlink /proc/self/fd/0) sid=$(ps -o sid= -p $$ | tr -d ' ') station=$ORVA_STATION $*" \
    >>/tmp/packaged-script.calls
exit 0
EOF
chmod 0755 "$root/usr/lib/orva/orva.sh"
# Files only root may touch, which orva aims at.
install -d -m 0700 "$root/root/only-root"
echo precious >"$root/root/secret"
chmod 0600 "$root/root/secret"

step "first install"
in_root /tmp/postinst configure >"$root/tmp/postinst.out" 2>&1 || fail "postinst: $(cat "$root/tmp/postinst.out")"
[[ $(owner_mode $station/control.key) == "orva 600" ]] ||
    fail "control.key is not orva's alone: $(owner_mode $station/control.key)"
grep -q "control key written" "$root/tmp/postinst.out" || fail "no key at the first install"
[[ $(owner_mode $station/config.ini) == "orva 640" ]] || fail "config.ini: $(owner_mode $station/config.ini)"

step "an upgrade after orva planted links, replaced orva.sh and removed the key"
as_orva rm "$station/control.key"
as_orva ln -sfT /root/secret "$station/.config.ini.template.md5"
as_orva rm -r "$station/logs"
as_orva ln -sT /root/only-root "$station/logs"
as_orva rm "$station/orva.sh"
as_orva sh -c "printf '#!/bin/sh\necho planted >>$station/planted.calls\n' >$station/orva.sh; chmod 0755 $station/orva.sh"
# The key step's temporary files swapped for links to the secret, as fast as
# orva can, for as long as postinst runs.
as_orva sh -c "while :; do for f in $station/.control.key.*; do
    [ -e \"\$f\" ] && ln -sf /root/secret \"\$f\"; done; done" &
racer=$!
# postinst in a session of the test's own, to tell its session from the
# control script's.
in_root setsid -w sh -c 'ps -o sid= -p $$ | tr -d " " >/tmp/postinst.sid; exec /tmp/postinst configure 1.0' \
    >"$root/tmp/postinst.out" 2>&1 || fail "the upgrade's postinst: $(cat "$root/tmp/postinst.out")"
kill "$racer"
[[ $(owner_mode /root/secret) == "root 600" && $(cat "$root/root/secret") == precious ]] ||
    fail "root-only file changed: $(owner_mode /root/secret), $(cat "$root/root/secret")"
[[ ! -e $root/root/only-root/sondes ]] || fail "sondes/ made in a root-only directory through a planted link"
[[ ! -e $root$station/control.key ]] || fail "the upgrade brought back the key the owner removed"
[[ ! -e $root$station/planted.calls ]] || fail "root ran the station's own orva.sh"
calls=$(cat "$root/tmp/packaged-script.calls" 2>/dev/null || true)
[[ $calls == *" restart"* ]] || fail "the packaged control script was not run for the restart: $calls"
while read -r user stdin sid where _; do
    [[ $user == orva && $stdin == stdin=/dev/null && $where == "station=$station" ]] ||
        fail "the control script ran as $user, $stdin, $where"
    [[ $sid != "sid=$(cat "$root/tmp/postinst.sid")" ]] || fail "the control script ran in root's session"
done <<<"$calls"

step "prerm remove runs the packaged control script"
: >"$root/tmp/packaged-script.calls"
in_root /tmp/prerm remove >"$root/tmp/prerm.out" 2>&1 || fail "prerm: $(cat "$root/tmp/prerm.out")"
grep -q "^orva stdin=/dev/null .* station=$station stop$" "$root/tmp/packaged-script.calls" ||
    fail "prerm did not stop the receiver with the packaged script: $(cat "$root/tmp/packaged-script.calls")"
[[ ! -e $root$station/planted.calls ]] || fail "prerm ran the station's own orva.sh"

cleanup
rm -rf "$root"
echo "--- scripts as root: passed in $SECONDS s"
