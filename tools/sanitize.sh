#!/usr/bin/env bash
# Builds the imaging core, its tests and the fuzz replays with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (no GUI),
# and runs them. Any sanitizer report ends the test that raised it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f build-asan/CMakeCache.txt ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVX_SANITIZE=ON -DVX_BUILD_GUI=OFF -DVX_BUILD_BENCH=OFF >/dev/null
fi
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
ctest --test-dir build-asan --output-on-failure -j "$jobs"
