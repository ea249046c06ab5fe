#!/usr/bin/env bash
# Installs dependencies, builds orvcli twice (optimised, and with ASan+UBSan)
# and runs every test in both builds, then builds the fuzz targets, replays
# their corpora and fuzzes each for FUZZ_SECONDS (default 30; scripts/fuzz.sh).
# The steps run one after the other: each already uses every processor.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
UBSAN_OPTIONS=print_stacktrace=1 \
  run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DORVCLI_SANITIZE=ON
bash scripts/fuzz.sh
echo "All tests passed."
