#!/usr/bin/env bash
# The MCP layer's cost over stdio: 2,000 sequential tools/call round trips of
# orvik_materials_get against the sandbox, next to the same 2,000 backend
# requests made directly by a keep-alive HTTP client; and tools/list replies
# per second. One run; prints the figures and the ratio (bar: 1.3x, and at
# least 1,000 listings per second). ORVCLI_BIN runs another program in
# orvcli's place, e.g. a wrapper that starts it under perf.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
requests=${REQUESTS:-2000}
listings=${LISTINGS:-2000}
cmake --build "$build" --target orvcli orvsandbox >/dev/null

work=$(mktemp -d)
sandbox_pid=
cleanup() {
  [ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2>/dev/null && wait "$sandbox_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

flags=$(grep -E '^CMAKE_CXX_FLAGS_RELWITHDEBINFO:' "$build/CMakeCache.txt" | cut -d= -f2-)
# shellcheck disable=SC2046,SC2086
g++ -std=c++20 $flags -Wall -Wextra -Werror bench/mcp_bench.cpp -o "$work/mcp_bench" \
  $(pkg-config --cflags --libs cpp-httplib) -pthread

"$build/orvsandbox" --write-credentials "$work/creds.json" --ready-file "$work/ready.json" \
  >/dev/null &
sandbox_pid=$!
for _ in $(seq 1 200); do [ -f "$work/ready.json" ] && break; sleep 0.05; done
[ -f "$work/ready.json" ] || { echo "sandbox did not start" >&2; exit 1; }

base=$(jq -r .base_url "$work/ready.json")
email=$(jq -r .demo_email "$work/ready.json")
token=$(curl -sf -X POST "$base/api/auth/login" -H 'Content-Type: application/json' \
  -d "{\"email\":\"$email\",\"password\":\"demo-password\"}" | jq -r .token)

mkdir -p "$work/home/.config/orvcli"
jq -n --arg b "$base" --arg c "$(jq -r .convex_url "$work/ready.json")" \
  --arg s "$(jq -r .site_url "$work/ready.json")" --arg a "$(jq -r .agent_url "$work/ready.json")" \
  --arg t "$token" --arg e "$email" \
  '{base_url:$b, convex_url:$c, site_url:$s, agent_url:$a, token:$t, email:$e, output_format:"table"}' \
  >"$work/home/.config/orvcli/config.json"

HOME="$work/home" ORVIK_CREDENTIALS="$work/creds.json" \
  "$work/mcp_bench" "${ORVCLI_BIN:-$build/orvcli}" "$base" "$token" "$requests" "$listings"
