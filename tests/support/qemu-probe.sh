# shellcheck shell=bash
# Sourced by tests/run-all.sh and tests/install-prerequisites.sh.
#
# The aarch64 stage runs its programs under qemu-aarch64 against the arm64
# packages' C library (libc6:arm64, installed beside this machine's), as the
# cross toolchain file says. Under emulation, the cross compiler's own older
# copy of that library never returns from a program's first pthread_create on
# some kernels (seen with qemu 7.2 and 10.0 on a 6.18 kernel): the tests start
# threads, so with it the stage would only wait out its time-outs.
qemu_prefix() {
  if [[ -e /lib/ld-linux-aarch64.so.1 ]]; then
    echo /
  else
    echo /usr/aarch64-linux-gnu
  fi
}

qemu_runs_threads() {
  local probe ok=1
  probe=$(mktemp -d)
  printf '#include <thread>\nint main() { std::thread t([] {}); t.join(); }\n' >"$probe/probe.cpp"
  if aarch64-linux-gnu-g++ -pthread "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 &&
    timeout 20 qemu-aarch64 -L "$(qemu_prefix)" "$probe/probe" >/dev/null 2>&1; then
    ok=0
  fi
  rm -rf "$probe"
  return $ok
}
