#!/usr/bin/env bash
# MCP over HTTP with OAuth tokens: two replicas of `orvcli mcp serve --http`
# sharing one Redis (--store) against one replica with the in-memory store, in
# the same run, all backed by the sandbox. Each server is loaded by wrk on its
# own with a tools/call of orvik_materials_get, bearing a token from its store;
# the replicas' token comes from replica A and is used on both. Then the two
# replicas are loaded together. Prints throughputs, each replica's ratio to the
# in-memory replica (the bar is 0.8x) and the error counts (must be 0).
#
#   BUILD_DIR=build DURATION=20s CONNECTIONS=64 THREADS=2 bench/mcp_oauth_replicas.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
duration=${DURATION:-20s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}
for tool in wrk jq curl openssl node redis-server; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
cmake --build "$build" --target orvcli orvsandbox >/dev/null

. bench/sandbox_session.sh

free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

redis_port=$(free_port)
redis_password=$(openssl rand -hex 16)
redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no \
  --requirepass "$redis_password" --loglevel warning >"$work/redis.out" 2>&1 &
pids+=($!)

client_secret=$(openssl rand -hex 24)
# serve name [--store URL]: starts a server on a free port, prints its address.
serve() {
  local name=$1 port
  shift
  port=$(free_port)
  HOME="$work/home" ORVIK_CREDENTIALS="$work/creds.json" \
    ORVIK_MCP_SECRET="$(openssl rand -hex 24)" ORVIK_MCP_STORE_PASSWORD="$redis_password" \
    ORVIK_MCP_OAUTH_CLIENT_ID=bench ORVIK_MCP_OAUTH_CLIENT_SECRET="$client_secret" \
    ORVIK_MCP_OAUTH_REDIRECT_URIS=http://127.0.0.1/callback \
    "$build/orvcli" mcp serve --http "127.0.0.1:$port" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 1 600); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  curl -sf "http://127.0.0.1:$port/health" >/dev/null || { cat "$work/$name.err" >&2; exit 1; }
  echo "127.0.0.1:$port"
}
for _ in $(seq 1 100); do
  redis-cli -p "$redis_port" -a "$redis_password" --no-auth-warning ping 2>/dev/null | grep -q PONG && break
  sleep 0.1
done
memory=$(serve memory)
replica_a=$(serve replica-a --store "redis://127.0.0.1:$redis_port")
replica_b=$(serve replica-b --store "redis://127.0.0.1:$redis_port")

issue_token() {  # address
  curl -sf -X POST "http://$1/oauth/token" -d grant_type=client_credentials \
    -d client_id=bench --data-urlencode "client_secret=$client_secret" | jq -r .access_token
}
memory_token=$(issue_token "$memory")
shared_token=$(issue_token "$replica_a")

call_body='{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}}}'
for pair in "$memory $memory_token" "$replica_a $shared_token" "$replica_b $shared_token"; do
  read -r address bearer <<<"$pair"
  check=$(curl -sf -X POST "http://$address/mcp" -H "Authorization: Bearer $bearer" \
    -H 'Content-Type: application/json' -d "$call_body")
  [ "$(jq -r '.result.content[0].text | fromjson | .code' <<<"$check")" = KBL-0001 ] ||
    { echo "bad answer from $address: $check" >&2; exit 1; }
done
# The in-memory replica knows nothing of the shared token.
status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "http://$memory/mcp" \
  -H "Authorization: Bearer $shared_token" -H 'Content-Type: application/json' -d "$call_body")
[ "$status" = 401 ] || { echo "the in-memory replica answered $status to a Redis token" >&2; exit 1; }

run_wrk warmup "http://$memory/mcp" "$call_body" "$memory_token" 2s >/dev/null
run_wrk warmup "http://$replica_a/mcp" "$call_body" "$shared_token" 2s >/dev/null
run_wrk warmup "http://$replica_b/mcp" "$call_body" "$shared_token" 2s >/dev/null
read -r memory_rps memory_errors < <(run_wrk memory "http://$memory/mcp" "$call_body" "$memory_token")
read -r a_rps a_errors < <(run_wrk replica-a "http://$replica_a/mcp" "$call_body" "$shared_token")
read -r b_rps b_errors < <(run_wrk replica-b "http://$replica_b/mcp" "$call_body" "$shared_token")
# Both replicas at once, each with half the connections.
half=$((connections / 2))
run_both() {
  connections=$half run_wrk "both-$1" "http://$2/mcp" "$call_body" "$shared_token"
}
run_both a "$replica_a" >"$work/both-a.res" &
both_a=$!
run_both b "$replica_b" >"$work/both-b.res"
wait "$both_a"
read -r both_a_rps both_a_errors <"$work/both-a.res"
read -r both_b_rps both_b_errors <"$work/both-b.res"

echo "wrk: $connections connections, $threads threads, $duration each, loopback; tools/call orvik_materials_get"
printf 'in-memory store, one replica        %10.1f req/s  errors %d\n' "$memory_rps" "$memory_errors"
printf 'Redis store, replica A              %10.1f req/s  errors %d\n' "$a_rps" "$a_errors"
printf 'Redis store, replica B (A'"'"'s token)  %10.1f req/s  errors %d\n' "$b_rps" "$b_errors"
printf 'Redis store, A and B together       %10.1f req/s  errors %d  (A %.1f + B %.1f, %d connections each)\n' \
  "$(awk -v a="$both_a_rps" -v b="$both_b_rps" 'BEGIN { print a + b }')" \
  $((both_a_errors + both_b_errors)) "$both_a_rps" "$both_b_rps" "$half"
awk -v a="$a_rps" -v b="$b_rps" -v m="$memory_rps" 'BEGIN {
  printf "throughput ratio replica A / in-memory  %.2fx (bar: >= 0.8x)\n", a / m
  printf "throughput ratio replica B / in-memory  %.2fx (bar: >= 0.8x)\n", b / m
}'
[ "$memory_errors" -eq 0 ] && [ "$a_errors" -eq 0 ] && [ "$b_errors" -eq 0 ] &&
  [ "$both_a_errors" -eq 0 ] && [ "$both_b_errors" -eq 0 ]
