#!/usr/bin/env bash
# Sets up what is missing, builds the demo in Release and starts it with the
# given arguments, from the folder this is called from (so that a picture path
# means what it says there):
#   scripts/demo.sh [options] [PICTURE]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

(
  cd "$root"
  scripts/setup.sh demo
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPOURTRAIT_BUILD_TESTS=OFF -DPOURTRAIT_BUILD_BENCH=OFF
  cmake --build build/release --target pourtrait -j "$(nproc)"
) >&2
exec "$root/build/release/bin/pourtrait" "$@"
