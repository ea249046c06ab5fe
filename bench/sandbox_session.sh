# Sourced by the load benchmarks: a work folder cleaned up on exit, a sandbox
# on free ports, a demo login and a HOME whose config.json points at the
# sandbox, and run_wrk. Needs $build, $threads, $connections and $duration;
# sets $work, $pids, $base_url, $email and $token.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # file, what
  for _ in $(seq 1 600); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "timed out waiting for $2" >&2
  exit 1
}

"$build/orvsandbox" --write-credentials "$work/creds.json" --ready-file "$work/ready.json" \
  >/dev/null &
pids+=($!)
wait_for "$work/ready.json" "the sandbox"
base_url=$(jq -r .base_url "$work/ready.json")
email=$(jq -r .demo_email "$work/ready.json")
token=$(curl -sf -X POST "$base_url/api/auth/login" -H 'Content-Type: application/json' \
  -d "$(jq -nc --arg e "$email" '{email: $e, password: "demo-password"}')" | jq -r .token)

mkdir -p "$work/home/.config/orvcli"
jq -n --slurpfile r "$work/ready.json" --arg t "$token" --arg e "$email" '$r[0] as $r | {
  base_url: $r.base_url, convex_url: $r.convex_url, site_url: $r.site_url,
  agent_url: $r.agent_url, token: $t, token_hash: "", email: $e, org_slug: "",
  user_id: "", is_admin: true, output_format: "table"}' >"$work/home/.config/orvcli/config.json"

# run_wrk name url body token [duration]: requests per second and the error count.
run_wrk() {
  local out="$work/$1.txt"
  WRK_BODY="$3" WRK_AUTH="$4" wrk -t"$threads" -c"$connections" -d"${5:-$duration}" --latency \
    -s bench/wrk_post.lua "$2" >"$out"
  local rps errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$out")
  errors=$(awk '
    /Socket errors:/ { gsub(",", ""); n += $4 + $6 + $8 + $10 }
    /Non-2xx or 3xx responses:/ { n += $5 }
    /^bad_answers/ { n += $2 }
    END { print n + 0 }' "$out")
  # Say what went wrong, on standard error, when anything did.
  [ "$errors" -eq 0 ] || grep -E 'Socket errors|Non-2xx|bad_answers' "$out" | sed "s/^/$1: /" >&2
  echo "$rps $errors"
}
