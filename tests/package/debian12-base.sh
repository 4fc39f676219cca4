#!/usr/bin/env bash
# The fresh Debian 12 system the package's end-to-end test installs on,
# made once by the install step (tests/install-prerequisites.sh, as root)
# and kept in build/debian12/base of the checkout. The test itself contacts
# no mirror: apt-get resolves the package's Depends against what is already
# installed here, so every package the .deb depends on is included now.
#
#   tests/package/debian12-base.sh      make the base if it is missing or
#                                       was made from another package list
#   . tests/package/debian12-base.sh    only define base_dir, base_packages
#                                       and base_missing (for the test)

# What the package's Depends name (dpkg-shlibdeps adds the libraries of the
# binaries: libc6, libcurl4, libgcc-s1, libinih1, libstdc++6, zlib1g, and
# orva-decode's libliquid1 and libfec0) and
# what it recommends (logrotate, rtl-sdr), as a station owner's apt-get would bring.
# debootstrap adds their own dependencies.
base_packages=(
    passwd init-system-helpers procps
    libc6 libcurl4 libgcc-s1 libinih1 libstdc++6 zlib1g libliquid1 libfec0
    logrotate rtl-sdr
)
base_dir=build/debian12/base
base_stamp=build/debian12/base.packages

# Why the base cannot be used, or nothing when it can.
base_missing() {
    local want="${base_packages[*]}"
    if [[ ! -x $base_dir/usr/bin/apt-get ]]; then
        echo "no Debian 12 base system in $base_dir (made by tests/install-prerequisites.sh as root)"
    elif [[ $(cat "$base_stamp" 2>/dev/null) != "$want" ]]; then
        echo "the Debian 12 base system in $base_dir lacks packages the .deb needs (remade by tests/install-prerequisites.sh as root)"
    fi
}

# The Debian mirror of this machine's apt sources (one-line or deb822 form).
debian_mirror() {
    local uri
    uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '/^deb[ \t]/ && $2 ~ /debian\/?$/ { print $2; exit }
             /^URIs:/ && $2 ~ /debian\/?$/ { print $2; exit }')
    echo "${uri:-http://deb.debian.org/debian}"
}

make_base() {
    [[ -z $(base_missing) ]] && return
    local work=${base_dir%/*} include
    include=$(
        IFS=,
        echo "${base_packages[*]}"
    )
    echo "debootstrap of Debian 12 from $(debian_mirror) into $base_dir (a few minutes)"
    rm -rf "$base_dir.tmp"
    mkdir -p "$work"
    if ! debootstrap --variant=minbase --include="$include" bookworm "$base_dir.tmp" \
        "$(debian_mirror)" >"$work/debootstrap.log" 2>&1; then
        echo "debootstrap failed: see $work/debootstrap.log" >&2
        return 1
    fi
    rm -rf "$base_dir"
    mv "$base_dir.tmp" "$base_dir"
    echo "${base_packages[*]}" >"$base_stamp"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    set -euo pipefail
    cd "$(dirname "$0")/../.."
    make_base
fi
