#!/usr/bin/env bash
# JSON-RPC server under load: wrk on loopback POSTs materials.get to
# `orvcli rpc serve` (backed by the sandbox), then the same wrk run straight
# at the sandbox's own CLI-proxy endpoint for the same function. Prints both
# throughputs, their ratio (the bar is 0.5x), the error count (must be 0) and
# the server's resident memory before and after (the bar is 1.5x).
#
#   BUILD_DIR=build DURATION=30s CONNECTIONS=64 THREADS=2 bench/rpc_load.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
duration=${DURATION:-30s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}
for tool in wrk jq curl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
cmake --build "$build" --target orvcli orvsandbox >/dev/null
# ORVCLI=path measures another build of the program (main's, say) the same way.
program=${ORVCLI:-$build/orvcli}

. bench/sandbox_session.sh

HOME="$work/home" ORVIK_CREDENTIALS="$work/creds.json" "$program" rpc serve --port 0 \
  >"$work/serve.out" 2>"$work/serve.err" &
server_pid=$!
pids+=($server_pid)
for _ in $(seq 1 600); do grep -q 'listening on' "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
address=$(sed -n 's/^orvcli JSON-RPC server listening on //p' "$work/serve.out")
[ -n "$address" ] || { cat "$work/serve.err" >&2; exit 1; }

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status"; }

rpc_body='{"jsonrpc":"2.0","id":1,"method":"materials.get","params":{"code":"KBL-0001"}}'
proxy_body='{"type":"query","fn":"dashboard:getMaterialByCode","args":{"code":"KBL-0001"}}'
check=$(curl -sf -X POST "http://$address/rpc" -H 'Content-Type: application/json' -d "$rpc_body")
[ "$(jq -r .result.code <<<"$check")" = KBL-0001 ] || { echo "bad answer: $check" >&2; exit 1; }


rss_start=$(rss_kb)
# A short warm-up fills the connection threads and the client's first-use state.
run_wrk warmup "http://$address/rpc" "$rpc_body" "" 2s >/dev/null
rss_before=$(rss_kb)
read -r rpc_rps rpc_errors < <(run_wrk rpc "http://$address/rpc" "$rpc_body" "")
rss_after=$(rss_kb)
read -r direct_rps direct_errors < <(run_wrk direct "$base_url/api/cli" "$proxy_body" "$token")

echo "wrk: $connections connections, $threads threads, $duration each, loopback"
printf 'rpc serve, materials.get    %10.1f req/s  errors %d\n' "$rpc_rps" "$rpc_errors"
printf 'sandbox /api/cli directly   %10.1f req/s  errors %d\n' "$direct_rps" "$direct_errors"
awk -v a="$rpc_rps" -v b="$direct_rps" 'BEGIN { printf "throughput ratio rpc/direct  %.2fx (bar: >= 0.5x)\n", a / b }'
echo "server RSS: start ${rss_start} kB, after warm-up ${rss_before} kB, after run ${rss_after} kB"
awk -v a="$rss_after" -v b="$rss_before" 'BEGIN { printf "RSS ratio after/before       %.2fx (bar: <= 1.5x)\n", a / b }'
awk -v a="$rss_after" -v b="$rss_start" 'BEGIN { printf "RSS ratio after/start        %.2fx\n", a / b }'
[ "$rpc_errors" -eq 0 ] && [ "$direct_errors" -eq 0 ]
