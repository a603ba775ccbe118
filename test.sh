#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the same core
# tests under AddressSanitizer and UBSan, then a short fuzzing run of every
# reader (VX_FUZZ_SECONDS per target, 0 skips it).
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh run build test
tools/build.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"
tools/sanitize.sh
fuzz_seconds=${VX_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ]; then
  FUZZ_JOBS=${FUZZ_JOBS:-$jobs} tools/fuzz.sh "$fuzz_seconds"
fi
