# shellcheck shell=bash
# Sourced by tests/run-all.sh and tests/install-prerequisites.sh.
#
# Some pairs of qemu-aarch64 and host kernel never return from a program's
# first pthread_create (seen with qemu 7.2 on a 6.18 kernel): the tests start
# threads, so the aarch64 stage would only wait out its time-outs.
qemu_runs_threads() {
  local probe ok=1
  probe=$(mktemp -d)
  printf '#include <thread>\nint main() { std::thread t([] {}); t.join(); }\n' >"$probe/probe.cpp"
  if aarch64-linux-gnu-g++ -pthread "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 &&
    timeout 20 qemu-aarch64 -L /usr/aarch64-linux-gnu "$probe/probe" >/dev/null 2>&1; then
    ok=0
  fi
  rm -rf "$probe"
  return $ok
}
