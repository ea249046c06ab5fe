#!/usr/bin/env bash
# Parallel tool calls over stdio: the sandbox answers every backend function
# after DELAY_MS (50); ROUNDS rounds of one call, then of K (8) calls sent at
# once. Prints both and the ratio (bar: a round within 1.5x of one call).
# With BASELINE_BIN (an orvcli built from an earlier revision), the sequential
# stdio bench then runs for both binaries, one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
threads=1 connections=1 duration=1s
cmake --build "$build" --target orvcli orvsandbox >/dev/null
# shellcheck source=bench/sandbox_session.sh
source bench/sandbox_session.sh

flags=$(grep -E '^CMAKE_CXX_FLAGS_RELWITHDEBINFO:' "$build/CMakeCache.txt" | cut -d= -f2-)
# shellcheck disable=SC2086
g++ -std=c++20 $flags -Wall -Wextra -Werror bench/mcp_parallel.cpp -o "$work/mcp_parallel"

curl -sf -X POST "$base_url/_sandbox/fault" -H 'Content-Type: application/json' \
  -d "{\"service\":\"webapp\",\"kind\":\"slow\",\"delay_ms\":${DELAY_MS:-50},\"path_prefix\":\"/api/cli\"}" \
  >/dev/null
HOME="$work/home" ORVIK_CREDENTIALS="$work/creds.json" \
  "$work/mcp_parallel" "${ORVCLI_BIN:-$build/orvcli}" "${ROUNDS:-20}" "${K:-8}"

if [ -n "${BASELINE_BIN:-}" ]; then
  for bin in "$BASELINE_BIN" "${ORVCLI_BIN:-$build/orvcli}"; do
    echo "sequential stdio bench, $bin:"
    ORVCLI_BIN="$bin" BUILD_DIR="$build" bash bench/mcp_stdio.sh | grep -E 'tools/call|ratio MCP/direct keep'
  done
fi
