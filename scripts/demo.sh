#!/usr/bin/env bash
# Builds orvcli and the sandbox, starts the sandbox on free loopback ports,
# points a throw-away HOME at it and runs a short tour of orvcli.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DORVCLI_TESTS=ON >/dev/null
cmake --build build --target orvcli orvsandbox

work=$(mktemp -d)
sandbox_pid=
cleanup() {
  [ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2>/dev/null && wait "$sandbox_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

./build/orvsandbox --write-credentials "$work/orvcli-credentials.json" \
  --ready-file "$work/ready.json" >"$work/sandbox.log" 2>&1 &
sandbox_pid=$!
for _ in $(seq 100); do [ -s "$work/ready.json" ] && break; sleep 0.05; done
[ -s "$work/ready.json" ] || { cat "$work/sandbox.log"; echo "sandbox did not start" >&2; exit 1; }

export HOME="$work/home" ORVIK_CREDENTIALS="$work/orvcli-credentials.json"
mkdir -p "$HOME/.config/orvcli"
jq '{base_url, convex_url, site_url, agent_url}' "$work/ready.json" >"$HOME/.config/orvcli/config.json"

orv() {
  printf '\n\033[1m$ orvcli %s\033[0m\n' "$*"
  ./build/orvcli "$@" || true
}
orv version
orv config
orv login --email demo@orvik.example --password demo-password
orv whoami
orv materials list
orv materials get KBL-0001 -o json
orv recipes list -o csv
orv logout
orv whoami
