#!/usr/bin/env bash
# orvcli materials list/get against a sandbox serving 10,000 materials,
# compared in one hyperfine run with curl (+ jq) fetching the same rows:
#   - list (table, csv, json) vs `curl | jq -r` producing the same rows
#   - list vs `curl > /dev/null` (the transfer floor)
#   - peak memory of the table run vs the size of the JSON answer
#   - get vs curl making the same POST
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake --build "$build" --target orvcli orvsandbox >/dev/null

work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$build/orvsandbox" --materials 10000 --write-credentials "$work/creds.json" \
  --ready-file "$work/ready.json" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 200); do [ -s "$work/ready.json" ] && break; sleep 0.05; done
base=$(jq -r .base_url "$work/ready.json")

export HOME="$work/home" ORVIK_CREDENTIALS="$work/creds.json"
mkdir -p "$HOME/.config/orvcli"
jq '{base_url, convex_url, site_url, agent_url}' "$work/ready.json" >"$HOME/.config/orvcli/config.json"
"$build/orvcli" login -e demo@orvik.example -p demo-password >/dev/null
token=$(jq -r .token "$HOME/.config/orvcli/config.json")

echo '{"type":"query","fn":"dashboard:listMaterials","args":null}' >"$work/list-body.json"
echo '{"type":"query","fn":"dashboard:getMaterialByCode","args":{"code":"KBL-0001"}}' >"$work/get-body.json"
curl_cmd="curl -s -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer $token' $base/api/cli"
list_body="@$work/list-body.json"
get_body="@$work/get-body.json"
bytes=$(eval "$curl_cmd --data-binary '$list_body'" | jq -c .value | wc -c)

hyperfine -N --warmup 3 --runs 20 --export-json "$work/list.json" \
  -n floor "bash -c \"$curl_cmd --data-binary '$list_body' > /dev/null\"" \
  -n curl-jq "bash -c \"$curl_cmd --data-binary '$list_body' | jq -r '.value[] | [.code, .name[:40], .unit, .groupCode, .categoryCode] | @tsv' > /dev/null\"" \
  -n table "bash -c '$build/orvcli materials list > /dev/null'" \
  -n csv "bash -c '$build/orvcli materials list -o csv > /dev/null'" \
  -n json "bash -c '$build/orvcli materials list -o json > /dev/null'" >/dev/null
hyperfine -N --warmup 5 --runs 100 --export-json "$work/get.json" \
  -n curl-get "$curl_cmd --data-binary '$get_body' -o /dev/null" \
  -n orvcli-get "$build/orvcli materials get KBL-0001" >/dev/null

jq -r '.results | map({(.command): .mean}) | add as $m |
  "list: table \($m.table*1000|round) ms, csv \($m.csv*1000|round) ms, json \($m.json*1000|round) ms, curl|jq \($m["curl-jq"]*1000|round) ms, curl floor \($m.floor*1000|round) ms",
  "ratio to curl|jq (want < 1):   table \($m.table/$m["curl-jq"]*100|round/100)  csv \($m.csv/$m["curl-jq"]*100|round/100)  json \($m.json/$m["curl-jq"]*100|round/100)",
  "ratio to floor (want <= 1.5): table \($m.table/$m.floor*100|round/100)  csv \($m.csv/$m.floor*100|round/100)  json \($m.json/$m.floor*100|round/100)"' "$work/list.json"
jq -r '.results | map({(.command): .mean}) | add as $m |
  "get: orvcli \($m["orvcli-get"]*1000|round) ms vs curl \($m["curl-get"]*1000|round) ms, ratio \($m["orvcli-get"]/$m["curl-get"]*100|round/100) (want <= 1.2)"' "$work/get.json"

rss_kb=$( { /usr/bin/time -f '%M' "$build/orvcli" materials list >/dev/null; } 2>&1 | tail -1)
echo "answer $bytes bytes; table run max RSS ${rss_kb} KiB; ratio $(awk -v r="$rss_kb" -v b="$bytes" 'BEGIN{printf "%.2f", r*1024/b}') (want < 4)"
