#!/usr/bin/env bash
# MCP over HTTP under load: wrk on loopback POSTs tools/list and a tools/call
# of orvik_materials_get to `orvcli mcp serve --http` (bearer secret, backed
# by the sandbox), then the same function straight at the sandbox's own
# CLI-proxy endpoint. Prints the throughputs, the ratio of tools/call to the
# sandbox (the bar is 0.5x) and the error counts (must be 0).
#
#   BUILD_DIR=build DURATION=30s CONNECTIONS=64 THREADS=2 bench/mcp_http_load.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
duration=${DURATION:-30s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}
for tool in wrk jq curl openssl node; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
cmake --build "$build" --target orvcli orvsandbox >/dev/null
# ORVCLI=path measures another build of the program (main's, say) the same way.
program=${ORVCLI:-$build/orvcli}

. bench/sandbox_session.sh

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
secret=$(openssl rand -hex 24)
HOME="$work/home" ORVIK_CREDENTIALS="$work/creds.json" ORVIK_MCP_SECRET="$secret" \
  "$program" mcp serve --http "127.0.0.1:$port" >"$work/serve.out" 2>"$work/serve.err" &
pids+=($!)
address="127.0.0.1:$port"
for _ in $(seq 1 600); do curl -sf "http://$address/health" >/dev/null && break; sleep 0.1; done
curl -sf "http://$address/health" >/dev/null || { cat "$work/serve.err" >&2; exit 1; }

list_body='{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
call_body='{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}}}'
proxy_body='{"type":"query","fn":"dashboard:getMaterialByCode","args":{"code":"KBL-0001"}}'
check=$(curl -sf -X POST "http://$address/mcp" -H "Authorization: Bearer $secret" \
  -H 'Content-Type: application/json' -d "$call_body")
[ "$(jq -r '.result.content[0].text | fromjson | .code' <<<"$check")" = KBL-0001 ] ||
  { echo "bad answer: $check" >&2; exit 1; }


run_wrk warmup "http://$address/mcp" "$call_body" "$secret" 2s >/dev/null
read -r list_rps list_errors < <(run_wrk list "http://$address/mcp" "$list_body" "$secret")
read -r call_rps call_errors < <(run_wrk call "http://$address/mcp" "$call_body" "$secret")
read -r direct_rps direct_errors < <(run_wrk direct "$base_url/api/cli" "$proxy_body" "$token")

echo "wrk: $connections connections, $threads threads, $duration each, loopback"
printf 'mcp /mcp tools/list             %10.1f req/s  errors %d\n' "$list_rps" "$list_errors"
printf 'mcp /mcp tools/call (sandbox)   %10.1f req/s  errors %d\n' "$call_rps" "$call_errors"
printf 'sandbox /api/cli directly       %10.1f req/s  errors %d\n' "$direct_rps" "$direct_errors"
awk -v a="$call_rps" -v b="$direct_rps" 'BEGIN { printf "throughput ratio tools/call / direct  %.2fx (bar: >= 0.5x)\n", a / b }'
awk -v a="$list_rps" -v b="$direct_rps" 'BEGIN { printf "throughput ratio tools/list / direct  %.2fx\n", a / b }'
[ "$list_errors" -eq 0 ] && [ "$call_errors" -eq 0 ] && [ "$direct_errors" -eq 0 ]
