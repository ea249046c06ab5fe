#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang-15, ASan and UBSan, in the
# sanitizer build of the program: see fuzz/targets.cmake), replays each
# target's seed corpus, then fuzzes each target for a bounded time.
# Any crash, sanitizer report or failed check fails the run; the input that
# caused it is kept in <build>/findings/<target>/.
#
#   FUZZ_SECONDS   seconds of fuzzing per target (default 30; 0 replays only)
#   FUZZ_TARGETS   names to run, separated by blanks (default: all)
#   FUZZ_BUILD_DIR build folder (default build-asan, the sanitizer build
#                  scripts/test.sh makes; configured here when it is not yet)
#   FUZZ_JOBS      build jobs (default: the number of processors)
#   FUZZ_PARALLEL  targets run at once (default: the number of processors)
#
# Adding a target needs no change here: see the top of fuzz/targets.cmake.
# Inputs found while fuzzing go to a scratch copy of the corpus, so the
# checked-in seeds stay small; copy an interesting one in by hand.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
build=${FUZZ_BUILD_DIR:-build-asan}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
parallel=${FUZZ_PARALLEL:-$(nproc 2>/dev/null || echo 2)}

if [ ! -f "$build/fuzz_targets.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-15 \
    -DORVCLI_SANITIZE=ON -DORVCLI_FUZZ=ON -DORVCLI_WERROR=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target orvcli_fuzz_targets

targets=${FUZZ_TARGETS:-$(cat "$build/fuzz_targets.txt")}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: replay its seeds, then fuzz. Writes its lines to its own log
# and leaves a .failed mark when something was found.
run_target() {
  local t=$1 bin="$build/fuzz_$1" seeds="fuzz/corpus/$1" findings="$build/findings/$1"
  local work="$build/corpus/$1" log="$build/$1.log"
  mkdir -p "$findings" "$work"
  rm -f "$build/$t.failed"
  {
    echo "== $t: replaying $(find "$seeds" -type f | wc -l) seeds"
    if ! "$bin" -runs=0 -artifact_prefix="$findings/" "$seeds" >"$build/$t.replay.log" 2>&1; then
      tail -n 40 "$build/$t.replay.log"
      echo "replay" >"$build/$t.failed"
      return
    fi
    [ "$seconds" -gt 0 ] || return 0
    echo "== $t: fuzzing for ${seconds}s"
    if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -artifact_prefix="$findings/" -print_final_stats=1 "$work" "$seeds" \
        >"$build/$t.fuzz.log" 2>&1; then
      tail -n 40 "$build/$t.fuzz.log"
      echo "fuzzing" >"$build/$t.failed"
      return
    fi
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$t.fuzz.log" |
      sed "s/^/   /" || true
    grep -E '^#[0-9]+[[:space:]]+DONE' "$build/$t.fuzz.log" | sed "s/^/   /" || true
  } >"$log" 2>&1
}

# Each fuzzing process uses one processor: as many targets at once as there
# are processors, no more.
running=0
for t in $targets; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
for t in $targets; do
  cat "$build/$t.log"
  [ -f "$build/$t.failed" ] && failed+=("$t ($(cat "$build/$t.failed"))")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing failed: ${failed[*]}; inputs in $build/findings/" >&2
  exit 1
fi
echo "Fuzzing passed."
