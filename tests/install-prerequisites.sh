#!/usr/bin/env bash
# What the whole test suite needs on a Debian machine, in one list:
#   run as root        installs what is missing with apt-get, makes the Debian 12
#                      base system of the package's end-to-end test, then the
#                      browser tests' driver with npm ci;
#   run as a user      lists what is missing with the apt-get line to run and
#                      exits 1, or, with nothing missing, runs npm ci.
# A package this machine's sources do not offer is reported and left out; the
# stages that need it are skipped by tests/run-all.sh with a one-line reason.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

packages=(
  cmake make g++ pkg-config file                  # build and install checks
  libcurl4-openssl-dev zlib1g-dev                 # the receiver's uploads
  libinih-dev                                     # orva-receiver reads config.ini with it
  libliquid-dev libfec-dev                        # orva-decode: filters and FFTs, Reed-Solomon
  libgtest-dev libgmock-dev googletest            # unit tests
  libbenchmark-dev                                # benchmarks
  dpkg-dev lintian                                # .deb packages and their check
  debootstrap                                     # the packages installed on a fresh Debian 12
  systemd util-linux                              # the service unit's rating; setsid, runuser
  procps psmisc                                   # process checks in tests
  clang libclang-rt-14-dev                        # fuzz stage: libFuzzer
  g++-aarch64-linux-gnu qemu-user                 # aarch64 stage: cross build, tests under emulation
  chromium                                        # browser tests of the dashboard
  wrk nginx python3                               # load tests, the dashboard behind a proxy
)
# Node.js and npm usually come with the machine (Debian's npm package then
# conflicts with them); a machine without node takes Debian's, Node.js 18, with
# which the dashboard's tests are skipped (their browser driver needs 20).
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

# The arm64 package and the aarch64 stage: the receiver links Debian's arm64
# libinih, libcurl and zlib, and dpkg-shlibdeps reads the Depends of the arm64
# C and C++ libraries. They come from the arm64 architecture added beside this
# machine's (multiarch); as root it is added here.
if [[ $(dpkg --print-architecture) == amd64 ]]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    if ((EUID == 0)); then
      dpkg --add-architecture arm64
    else
      echo "the arm64 package needs the arm64 architecture: sudo dpkg --add-architecture arm64"
    fi
  fi
  packages+=(libinih-dev:arm64 libcurl4-openssl-dev:arm64 zlib1g-dev:arm64 libstdc++6:arm64
            libliquid-dev:arm64 libfec-dev:arm64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

# Whether the package sources offer a package. Before the first
# "apt-get update" the lists are empty and nothing can be told: then every
# package counts as offered.
lists_known() { compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; }
offered() {
  lists_known || return 0
  local candidate
  candidate=$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}')
  [[ -n $candidate && $candidate != "(none)" ]]
}

if ((${#missing[@]})); then
  if ((EUID == 0)); then
    apt-get update -qq
  fi
  installable=()
  for p in "${missing[@]}"; do
    if offered "$p"; then
      installable+=("$p")
    else
      echo "not offered by this machine's package sources, left out: $p"
    fi
  done
  if ((${#installable[@]})); then
    if ((EUID != 0)); then
      echo "the test suite needs packages that are not installed; run:" >&2
      echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${installable[*]}" >&2
      echo "then this command again" >&2
      exit 1
    fi
    apt-get install -y -qq --no-install-recommends "${installable[@]}"
  fi
fi

# Debian 12's qemu-aarch64 (7.2) cannot start a thread on some kernels, and
# the aarch64 stage is then skipped: where the probe fails, qemu-user comes
# from bookworm-backports instead (as root), from this machine's own mirror.
if ((EUID == 0)) && command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 &&
  command -v qemu-aarch64 >/dev/null 2>&1 && [[ $(. /etc/os-release && echo "$VERSION_CODENAME") == bookworm ]]; then
  . tests/support/qemu-probe.sh
  if ! qemu_runs_threads; then
    backports=/etc/apt/sources.list.d/bookworm-backports.sources
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      mirror=$(. tests/package/debian12-base.sh && debian_mirror)
      printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$mirror" >"$backports"
    fi
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user
    qemu_runs_threads || echo "qemu-aarch64 from bookworm-backports cannot start a thread here either: the aarch64 stage stays skipped"
  fi
fi

# The fresh Debian 12 system the package's end-to-end test installs on, with
# the package's dependencies in it, so that the test needs no mirror.
if ((EUID == 0)) && command -v debootstrap >/dev/null 2>&1; then
  tests/package/debian12-base.sh
fi

# The browser tests' driver, pinned by the committed lockfile.
if command -v npm >/dev/null 2>&1; then
  (cd tests/web && npm ci --no-audit --no-fund)
else
  echo "no npm on this machine: the browser tests will be skipped"
fi
