#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60) under AddressSanitizer and
# UndefinedBehaviorSanitizer, several at a time, and reports what was found.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]
#
# Builds the libFuzzer programs with clang in build-fuzz/. Each target starts
# from its seeds (fuzz/corpus/<t>/) and known crashers (fuzz/regressions/<t>/),
# which it only reads, and grows a scratch corpus in build-fuzz/work/<t>/.
# Every crash, leak, timeout or out-of-memory input is kept in
# build-fuzz/findings/<t>/; nothing is written into the source tree. The
# script prints how to make a finding a regression file, which the replay
# tests of every build (./test.sh) then check. Exit status 1 when anything
# was found.
#
# Environment: FUZZ_JOBS (targets run at once, default half the cores),
# FUZZ_TIMEOUT (seconds per input, default 10), FUZZ_RSS_MB (default 512),
# FUZZ_MALLOC_MB (largest single allocation, default 256), FUZZ_MAX_LEN
# (largest input, default 65536; 786432 for pcd).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$(( cores > 1 ? cores / 2 : 1 ))}
timeout=${FUZZ_TIMEOUT:-10}
rss=${FUZZ_RSS_MB:-512}
malloc=${FUZZ_MALLOC_MB:-256}
maxlen=${FUZZ_MAX_LEN:-65536}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ is missing (packages clang and libclang-rt-14-dev)" >&2
  exit 2
fi

if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVX_BUILD_FUZZ=ON -DVX_SANITIZE=ON -DVX_BUILD_GUI=OFF -DVX_BUILD_BENCH=OFF >/dev/null
fi
mkdir -p build-fuzz/work build-fuzz/findings
if ! cmake --build build-fuzz -j "$cores" --target vx_fuzz_all >build-fuzz/work/build.log 2>&1; then
  cat build-fuzz/work/build.log >&2
  exit 2
fi

if (($#)); then
  targets=("$@")
else
  mapfile -t targets < <(grep -v '^\s*$' build-fuzz/fuzz/targets.txt)
fi

# Scratch files of the targets stay inside build-fuzz/work/ even after a crash.
mkdir -p build-fuzz/work/tmp
export TMPDIR=$PWD/build-fuzz/work/tmp
# A small quarantine keeps the resident size near what the reader holds,
# so the RSS limit judges the reader and not the sanitizer.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=32}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}

run_one() {
  local t=$1 work=build-fuzz/work/$1 findings=build-fuzz/findings/$1
  rm -rf "$findings"
  mkdir -p "$work/corpus" "$findings"
  local len=$maxlen
  # A Photo CD file keeps its pictures at fixed offsets up to byte 786 432:
  # shorter inputs would never get past the header.
  if [ "$t" = pcd ] && [ -z "${FUZZ_MAX_LEN:-}" ]; then len=786432; fi
  local dict=()
  # A dictionary of the format's tokens (chunk names, tags, markers), when the target has one.
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  build-fuzz/bin/fuzz_"$t" "$work/corpus" "fuzz/corpus/$t" "fuzz/regressions/$t" "${dict[@]}" \
    -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss" -malloc_limit_mb="$malloc" \
    -max_len="$len" -artifact_prefix="$findings/" -print_final_stats=1 \
    >"$work/log.txt" 2>&1 || true
}
export -f run_one
export seconds timeout rss malloc maxlen

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

found=0
printf '%-12s %10s %8s %s\n' target runs cov findings
for t in "${targets[@]}"; do
  work=build-fuzz/work/$t
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log.txt" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$work/log.txt" | tail -1 | grep -o '[0-9]*' || true)
  n=0
  for a in build-fuzz/findings/"$t"/*; do
    [ -f "$a" ] && n=$((n + 1))
  done
  if [ -z "$runs" ] && [ "$n" -eq 0 ]; then
    # No final statistics and no artifact: the run itself failed.
    n=1
    echo "--- $t: no statistics, see $work/log.txt" >&2
    tail -20 "$work/log.txt" >&2
  fi
  printf '%-12s %10s %8s %s\n' "$t" "${runs:-?}" "${cov:-?}" "$n"
  if [ "$n" -gt 0 ]; then
    found=1
    grep -E 'ERROR: |SUMMARY: |invariant broken|Test unit written' "$work/log.txt" | head -10 | sed "s/^/    /" || true
  fi
done
if [ "$found" -ne 0 ]; then
  cat >&2 <<'HOW'
fuzz.sh: findings are in build-fuzz/findings/<target>/. For each one:
  reproduce it:  build-fuzz/bin/fuzz_<target> build-fuzz/findings/<target>/<file>
                 (or, any build: build/bin/fuzz_<target> <file>)
  keep it:       cp build-fuzz/findings/<target>/<file> fuzz/regressions/<target>/<what-it-does>.<ext>
                 and commit it with the fix; the replay test fuzz_replay_<target>
                 of every build (./test.sh) then checks that it fails cleanly.
HOW
  exit 1
fi
echo "fuzz.sh: no finding in ${seconds} s per target"
