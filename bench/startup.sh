#!/usr/bin/env bash
# Start-up time of `orvcli version` and `orvcli config` against a hello-world
# C++ program built with the same compiler and flags, in one hyperfine run.
# Prints the ratios; the bar is 1.3x.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake --build "$build" --target orvcli >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=$(grep -E '^CMAKE_CXX_FLAGS_RELWITHDEBINFO:' "$build/CMakeCache.txt" | cut -d= -f2-)
# Linked like the program: the C++ runtime in, so neither pays for loading it.
g++ -std=c++20 $flags -Wall -Wextra -Werror bench/hello.cpp -o "$work/hello" \
  -static-libstdc++ -static-libgcc
mkdir -p "$work/home"

HOME="$work/home" hyperfine -N --warmup 30 --runs 300 --export-json "$work/r.json" \
  "$work/hello" "$build/orvcli version" "$build/orvcli config" >/dev/null
jq -r '.results as $r | ($r[0].mean) as $base |
  $r[] | "\(.command)\t\(.mean*1000|.*100|round/100) ms\t\(.mean/$base|.*100|round/100)x"' "$work/r.json"
