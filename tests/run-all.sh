#!/usr/bin/env bash
# The whole test suite, stage by stage:
#   asan           every test under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan           the concurrency tests under ThreadSanitizer
#   fuzz           each libFuzzer target for a bounded time
#   unsigned-char  every test with char unsigned, as on 64-bit ARM
#   aarch64        cross-built for 64-bit ARM, every test run under qemu-aarch64
#   package        the .deb for amd64 and arm64 (into build/packages)
#   dev            every test of the debug build: unit, black-box, browser, load
# The debug stage runs last so that ctest's summary line ends the output.
# Give stage names as arguments to run only those, in the order given.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_package() {
  # Packages install under /usr; the service unit names the program there.
  cmake --preset release -DCMAKE_INSTALL_PREFIX=/usr
  cmake --build --preset release
  cpack --config build/release/CPackConfig.cmake -B build/packages
  cmake --preset aarch64 -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
  cmake --build --preset aarch64 --target orva-web framereader childpipe
  cpack --config build/aarch64/CPackConfig.cmake -B build/packages
  ls -l build/packages/*.deb
}

timings=""
run_stage() {
  local started=$SECONDS
  echo "=== stage $1"
  case "$1" in
    package) stage_package ;;
    *) cmake --workflow --preset "$1" ;;
  esac
  timings+="$1: $((SECONDS - started)) s; "
}

stages=("$@")
((${#stages[@]})) || stages=(asan tsan fuzz unsigned-char aarch64 package dev)
last=$((${#stages[@]} - 1))
for i in "${!stages[@]}"; do
  # The times so far go before the last stage, whose summary ends the output.
  ((i == last)) && [[ -n $timings ]] && echo "=== stage times: $timings"
  run_stage "${stages[$i]}"
done
