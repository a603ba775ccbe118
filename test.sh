#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the core tests
# and the replay of every fuzz target's committed seeds and regressions again
# under AddressSanitizer and UBSan; last, builds the Debian packages, checks
# them with lintian and installs them into a scratch root (tools/package.sh).
# The run is deterministic: the random, timed fuzzing search runs apart
# (docs/robustness.md).
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh run build test
tools/build.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"
tools/sanitize.sh
tools/package.sh
