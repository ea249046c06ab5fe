#!/usr/bin/env bash
# Installs dependencies, builds orvcli twice (optimised, and with ASan+UBSan
# and the fuzz targets) and runs every test in both builds, then replays the
# fuzz corpora and fuzzes each target for FUZZ_SECONDS (default 30;
# scripts/fuzz.sh).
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
# The sanitizer build is clang's: the fuzz targets are built in it, from the
# same objects the tests use.
UBSAN_OPTIONS=print_stacktrace=1 \
  run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-15 \
  -DORVCLI_SANITIZE=ON -DORVCLI_FUZZ=ON
FUZZ_BUILD_DIR=build-asan bash scripts/fuzz.sh
echo "All tests passed."
