#!/usr/bin/env bash
# The whole test suite: every ctest of the debug build (unit, black-box and
# browser tests). Later stages add the sanitizer, fuzz and emulator runs; the
# debug run comes last so that its summary line ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset dev
