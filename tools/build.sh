#!/usr/bin/env bash
# Configures and builds into build/ (binaries in build/bin/), Release.
#
#   tools/build.sh        everything: programs, tests, benchmarks, fuzz replays
#   tools/build.sh run    only the two programs
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# VX_WERROR=ON (CI) turns compiler warnings into errors.
werror=-DVX_WERROR=${VX_WERROR:-OFF}
if [ "${1:-all}" = run ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=OFF "$werror" >/dev/null
  targets=(--target veloximag-cli)
  # The desktop program is a target only where Qt 6 was found.
  if cmake --build build --target help 2>/dev/null | grep -x '[.][.][.] veloximag' >/dev/null; then
    targets+=(veloximag)
  fi
  cmake --build build -j "$jobs" "${targets[@]}"
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON -DVX_BUILD_BENCH=ON "$werror" >/dev/null
  cmake --build build -j "$jobs"
fi
