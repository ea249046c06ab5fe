#!/usr/bin/env bash
# The program's HTTP readers against Boost.Beast's parser on the same
# messages (bench/http_parse_bench.cpp), built with the release flags.
# Needs libboost-dev (header-only; not a dependency of the program).
#
#   BUILD_DIR=build N=200000 bench/http_parse_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f /usr/include/boost/beast/http.hpp ] || { echo "libboost-dev is missing" >&2; exit 1; }
cmake --build "$build" --target orvcli_core >/dev/null
flags=$(grep -E '^CMAKE_CXX_FLAGS_RELWITHDEBINFO:' "$build/CMakeCache.txt" | cut -d= -f2-)
out="$build/http_parse_bench"
# shellcheck disable=SC2086
g++ -std=c++20 $flags -Isrc -I"$build/generated" bench/http_parse_bench.cpp \
  "$build/liborvcli_core.a" -lssl -lcrypto -lpthread -o "$out"
"$out" "${N:-200000}"
