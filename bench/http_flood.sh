#!/usr/bin/env bash
# `orvcli mcp serve --http` (bearer secret, backed by the sandbox) while
# bench/http_flood.js holds SLOW slow-header clients, IDLE idle keep-alive
# connections and STREAMS open event streams, reconnecting each as the
# server ends it: the latency of /health and of an authorised tools/call
# meanwhile (p50, p99), the server's thread count and resident memory.
# ORVCLI=path times another build of the program the same way.
#
#   BUILD_DIR=build SLOW=5000 IDLE=1000 STREAMS=256 SAMPLES=200 bench/http_flood.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
connections=1 threads=1 duration=1s  # unused here; sandbox_session.sh wants them
for tool in jq curl openssl node; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
cmake --build "$build" --target orvcli orvsandbox >/dev/null
program=${ORVCLI:-$build/orvcli}
# The clients need a descriptor each.
ulimit -n "$(ulimit -Hn)"

. bench/sandbox_session.sh

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
secret=$(openssl rand -hex 24)
HOME="$work/home" ORVIK_CREDENTIALS="$work/creds.json" ORVIK_MCP_SECRET="$secret" \
  "$program" mcp serve --http "127.0.0.1:$port" >"$work/serve.out" 2>"$work/serve.err" &
server_pid=$!
pids+=($server_pid)
for _ in $(seq 1 600); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
curl -sf "http://127.0.0.1:$port/health" >/dev/null || { cat "$work/serve.err" >&2; exit 1; }
echo "server threads at rest: $(awk '/^Threads/ {print $2}' "/proc/$server_pid/status")," \
  "RSS $(awk '/^VmRSS/ {printf "%.1f MB", $2 / 1024}' "/proc/$server_pid/status")"

node bench/http_flood.js 127.0.0.1 "$port" "$secret" "$server_pid" "${SLOW:-5000}" \
  "${IDLE:-1000}" "${STREAMS:-256}" "${SAMPLES:-200}"
