#!/usr/bin/env bash
# The whole test suite, stage by stage:
#   asan           every test under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan           the concurrency tests under ThreadSanitizer
#   fuzz           each libFuzzer target for a bounded time
#   unsigned-char  every test with char unsigned, as on 64-bit ARM
#   aarch64        cross-built for 64-bit ARM, every test run under qemu-aarch64
#   package        the .deb for amd64 and arm64 (into build/packages), lintian
#                  on both, the service unit's security rating, the package
#                  scripts as root against a station directory the station's
#                  user tampered with, and the amd64 one installed, used,
#                  upgraded, removed and purged on a fresh Debian 12 (the base
#                  system the install step makes with debootstrap)
#   dev            every test of the debug build: unit, black-box, browser, load
# Give stage names as arguments to run only those, in the order given.
# --install first installs what the suite needs (tests/install-prerequisites.sh).
# A stage that needs something this machine does not have is skipped with a
# one-line reason; the last line of the output sums up the stages. The first
# stage that fails ends the run: the summary then names it with its failing
# tests, the stages that passed with their times and those not run, and the
# exit status is 1.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --install ]]; then
  shift
  tests/install-prerequisites.sh
fi

have() { command -v "$1" >/dev/null 2>&1; }

# libFuzzer is clang's runtime library, a package of its own beside clang.
have_libfuzzer() {
  have clang++ || return 1
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
  local ok=$?
  rm -rf "$probe"
  return $ok
}

have_arm_toolchain() {
  have aarch64-linux-gnu-g++ && have qemu-aarch64 && [[ -d /usr/src/googletest ]]
}

# qemu_runs_threads: whether qemu-aarch64 starts a thread here.
. tests/support/qemu-probe.sh

# The browser driver needs Node.js 20 or later (Debian 12's own is 18).
have_browser() {
  have node && (($(node -p 'process.versions.node.split(".")[0]') >= 20)) &&
    [[ -x ${CHROMIUM:-/usr/bin/chromium} ]] && [[ -d tests/web/node_modules/playwright-core ]]
}

# Why a stage cannot run here, or nothing when it can.
missing_for() {
  case "$1" in
    fuzz) have_libfuzzer || echo "no clang with libFuzzer (packages clang, libclang-rt-14-dev)" ;;
    aarch64)
      if ! have_arm_toolchain; then
        echo "no 64-bit ARM cross compiler or qemu-aarch64 (packages g++-aarch64-linux-gnu, qemu-user, googletest)"
      elif ! qemu_runs_threads; then
        echo "qemu-aarch64 here cannot start a thread (a two-line program spins for ever), so every test would hang"
      fi
      ;;
    package) (have dpkg-deb && have lintian) || echo "no dpkg-deb or lintian (packages dpkg-dev, lintian)" ;;
  esac
}

# The dev stage leaves out the test labels whose tools are missing.
dev_exclusions() {
  local labels=()
  if ! have_browser; then
    labels+=(web)
    echo "=== dev: browser tests skipped: needs Node.js 20 or later, Chromium and npm ci in tests/web" >&2
  fi
  if ! (have wrk && have nginx && have python3); then
    labels+=(load)
    echo "=== dev: load tests skipped: needs wrk, nginx and python3" >&2
  fi
  local IFS='|'
  echo "${labels[*]}"
}

# A package holds what a station runs, every ELF file and static library
# without debug information, and the libraries in the multiarch directory.
check_package_contents() {
  local deb=$1 triplet=$2 tree bad=0 f
  tree=$(mktemp -d)
  dpkg-deb -x "$deb" "$tree"
  for f in usr/bin/orva-web usr/bin/orva-receiver usr/bin/orva-fake-decoder usr/bin/orva-decode \
    usr/lib/orva/orva.sh usr/share/orva/config.ini usr/share/orva/web/index.html; do
    if [[ ! -e $tree/$f ]]; then
      echo "=== package: no /$f in $(basename "$deb")"
      bad=1
    fi
  done
  while IFS= read -r -d '' f; do
    if readelf -S "$f" 2>/dev/null | grep -q '\.debug_'; then
      echo "=== package: debug information in ${f#"$tree"} of $(basename "$deb")"
      bad=1
    fi
  done < <(find "$tree" -type f \( -name '*.a' -o -perm -u+x \) -print0)
  while IFS= read -r f; do
    echo "=== package: a library outside usr/lib/$triplet: ${f#"$tree"}"
    bad=1
  done < <(find "$tree" -name '*.a' ! -path "$tree/usr/lib/$triplet/*")
  rm -rf "$tree"
  return $bad
}

# The service unit's exposure as systemd-analyze rates it (0 best, 10
# worst), read from the unit file alone: at most 3.0.
check_unit_security() {
  local tree unit rating
  tree=$(mktemp -d)
  dpkg-deb -x "$1" "$tree"
  unit=$(find "$tree" -name orva-web.service | head -n 1)
  rating=$(systemd-analyze security --offline=true "$unit" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  echo "=== package: systemd-analyze security rates orva-web.service ${rating:-?}"
  local status=0
  systemd-analyze security --offline=true --threshold=30 "$unit" >/dev/null 2>&1 || status=1
  rm -rf "$tree"
  return $status
}

# lintian's errors and warnings fail the stage; the warnings the package
# accepts are overridden, with the reason, in packaging/lintian-overrides
# (installed where lintian reads it).
check_lintian() {
  lintian --fail-on error,warning "$1" 2> >(grep -v 'running with root privileges' >&2)
}

stage_package() {
  # Packages install under /usr, libraries in the multiarch directory.
  local version debs=()
  rm -f build/packages/*.deb
  cmake --preset deb
  cmake --build --preset deb
  cpack --config build/deb/CPackConfig.cmake -B build/packages
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/deb/CMakeCache.txt)
  debs+=("build/packages/orva_${version}_amd64.deb")
  check_package_contents "${debs[0]}" x86_64-linux-gnu
  local arm_missing=""
  have_arm_toolchain || arm_missing="no 64-bit ARM cross compiler"
  dpkg -s libinih-dev:arm64 libcurl4-openssl-dev:arm64 zlib1g-dev:arm64 libliquid-dev:arm64 libfec-dev:arm64 >/dev/null 2>&1 ||
    arm_missing+="${arm_missing:+, }no arm64 libinih, libcurl, zlib, liquid-dsp or libfec (libinih-dev:arm64 libcurl4-openssl-dev:arm64 zlib1g-dev:arm64 libliquid-dev:arm64 libfec-dev:arm64)"
  if [[ -z $arm_missing ]]; then
    cmake --preset deb-arm64
    cmake --build --preset deb-arm64
    cpack --config build/deb-arm64/CPackConfig.cmake -B build/packages
    debs+=("build/packages/orva_${version}_arm64.deb")
    check_package_contents "${debs[1]}" aarch64-linux-gnu
  else
    echo "=== package: arm64 package skipped: $arm_missing"
    note_skipped "package arm64 ($arm_missing)"
  fi
  ls -l "${debs[@]}"
  for deb in "${debs[@]}"; do
    echo "=== package: lintian $(basename "$deb")"
    check_lintian "$deb"
  done
  if command -v systemd-analyze >/dev/null 2>&1; then
    check_unit_security "${debs[0]}"
  else
    echo "=== package: the unit's rating skipped: no systemd-analyze (package systemd)"
    note_skipped "package unit rating (no systemd-analyze)"
  fi
  local reason=""
  ((EUID == 0)) || reason="not root"
  [[ -n $reason ]] || reason=$(. tests/package/debian12-base.sh && base_missing)
  if [[ -n $reason ]]; then
    echo "=== package: end-to-end install on Debian 12 skipped: $reason"
    note_skipped "package end-to-end ($reason)"
    return
  fi
  tests/package/scripts-as-root.sh
  # The upgrade: the same package with a higher version.
  cpack --config build/deb/CPackConfig.cmake -B build/debian12/upgrade -R "${version}+1"
  tests/package/station-e2e.sh "${debs[0]}" "build/debian12/upgrade/orva_${version}+1_amd64.deb"
}

stage_dev() {
  local excluded
  excluded=$(dev_exclusions)
  if [[ -z $excluded ]]; then
    cmake --workflow --preset dev
  else
    note_skipped "dev tests labelled $excluded"
    cmake --preset dev
    cmake --build --preset dev
    ctest --preset dev -LE "$excluded"
  fi
}

# Stages run in a subshell (so that a failing command ends the stage, not the
# script); what they skip comes back through this file.
skip_notes=$(mktemp)
trap 'rm -f "$skip_notes"' EXIT
note_skipped() { printf '%s; ' "$1" >>"$skip_notes"; }

# The tests that failed in the stage's last ctest run, if it ran one after
# `since` (a file made when the stage began).
failing_tests() {
  local stage=$1 since=$2 log
  log="build/$stage/Testing/Temporary/LastTestsFailed.log"
  if [[ $stage == package || ! -f $log || ! $log -nt $since ]]; then
    echo "none recorded: configure, build or packaging failed"
    return
  fi
  cut -d: -f2- "$log" | paste -sd, - | sed 's/,/, /g'
}

timings=""
failed=""
run_stage() {
  local started=$SECONDS reason status since
  reason=$(missing_for "$1")
  if [[ -n $reason ]]; then
    echo "=== stage $1 skipped: $reason"
    note_skipped "$1 ($reason)"
    return
  fi
  echo "=== stage $1"
  since=$(mktemp)
  set +e
  (
    set -e
    case "$1" in
      package) stage_package ;;
      dev) stage_dev ;;
      *) cmake --workflow --preset "$1" ;;
    esac
  )
  status=$?
  set -e
  if ((status != 0)); then
    failed=$1
    echo "=== stage $1 FAILED after $((SECONDS - started)) s; failing tests: $(failing_tests "$1" "$since")"
  else
    timings+="$1: $((SECONDS - started)) s; "
  fi
  rm -f "$since"
}

all_stages=(asan tsan fuzz unsigned-char aarch64 package dev)
stages=("$@")
((${#stages[@]})) || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  [[ " ${all_stages[*]} " == *" $stage "* ]] || {
    echo "unknown stage: $stage (stages: ${all_stages[*]})" >&2
    exit 2
  }
done
not_run=()
for stage in "${stages[@]}"; do
  if [[ -n $failed ]]; then
    not_run+=("$stage")
  else
    run_stage "$stage"
  fi
done
skipped=$(cat "$skip_notes")
skipped=${skipped%; }
if [[ -n $failed ]]; then
  passed=${timings%; }
  echo "=== FAILED in $SECONDS s; passed: ${passed:-none}; failed: $failed; not run: ${not_run[*]:-none}; skipped: ${skipped:-none}"
  exit 1
fi
echo "=== all stages passed in $SECONDS s (${timings%; }); skipped: ${skipped:-none}"
