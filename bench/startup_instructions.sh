#!/usr/bin/env bash
# Instructions executed by short runs of orvcli, counted by callgrind (the
# count is repeatable whatever else the machine does), next to a hello-world
# C++ program built with the same compiler and flags. Prints each count, its
# ratio to hello and the goal.
#
#   BUILD_DIR  build folder (default build)
#   ORVCLI_BIN another program in orvcli's place, e.g. an older build
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
[ -n "${ORVCLI_BIN:-}" ] || cmake --build "$build" --target orvcli >/dev/null
bin=${ORVCLI_BIN:-$build/orvcli}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=$(grep -E '^CMAKE_CXX_FLAGS_RELWITHDEBINFO:' "$build/CMakeCache.txt" | cut -d= -f2-)
# shellcheck disable=SC2086
g++ -std=c++20 $flags -Wall -Wextra -Werror bench/hello.cpp -o "$work/hello" \
  -static-libstdc++ -static-libgcc

# A logged-in configuration whose backend is never reached: none of these
# runs makes a request.
mkdir -p "$work/home/.config/orvcli"
echo '{"base_url":"http://127.0.0.1:9","convex_url":"http://127.0.0.1:9","token":"t"}' \
  >"$work/home/.config/orvcli/config.json"

mcp_input='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}
{"jsonrpc":"2.0","method":"notifications/initialized"}
{"jsonrpc":"2.0","id":2,"method":"tools/list"}'

# count NAME INPUT PROGRAM ARGS...: the instructions of one run.
count() {
  local input=$2
  shift 2
  printf '%s\n' "$input" | HOME="$work/home" valgrind --tool=callgrind \
    --callgrind-out-file="$work/cg.out" "$@" >"$work/out.txt" 2>"$work/err.txt" ||
    { cat "$work/err.txt" >&2; exit 1; }
  grep -E '^summary:|^totals:' "$work/cg.out" | head -n 1 | awk '{print $2}'
}

hello=$(count hello "" "$work/hello")
printf '%-44s %12s %8s %10s\n' run instructions x-hello goal
report() {
  local name=$1 goal=$2 n=$3
  printf '%-44s %12d %8.2f %10s\n' "$name" "$n" "$(echo "$n / $hello" | bc -l)" "$goal"
}
report "hello" "" "$hello"
report "orvcli version" 600000 "$(count version "" "$bin" version)"
report "orvcli materials list --help" 1200000 "$(count help "" "$bin" materials list --help)"
n=$(count mcp "$mcp_input" "$bin" mcp serve)
grep -q '"orvik_materials_list"' "$work/out.txt" || { echo "mcp serve listed no tools" >&2; exit 1; }
report "orvcli mcp serve: initialize, tools/list" 23500000 "$n"
