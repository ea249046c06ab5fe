#!/usr/bin/env bash
# Start-up time of `orvcli version` and `orvcli config` against a hello-world
# C++ program built with the same compiler and flags, in one hyperfine run.
# Prints the ratios; the bar is 1.3x.
#
# Then the two ways of getting OpenSSL, measured in a second run: the shared
# library loaded at the first TLS use (the default) and the static archives
# linked in (-DORVCLI_STATIC_OPENSSL=ON: the build folder is configured so for
# one link, its program copied aside, then configured back; the objects are
# the same): `orvcli version`, which needs no TLS, and a first HTTPS call (a
# command whose one GET goes to a local `openssl s_server`).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake --build "$build" --target orvcli >/dev/null

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
type=${type:-RelWithDebInfo}
flags=$(grep -E "^CMAKE_CXX_FLAGS_${type^^}:" "$build/CMakeCache.txt" | cut -d= -f2-)
# Linked like the program: the C++ runtime in, so neither pays for loading it.
g++ -std=c++20 $flags -Wall -Wextra -Werror bench/hello.cpp -o "$work/hello.linked" \
  -static-libstdc++ -static-libgcc
# Both programs are timed as installed copies, the way users run them: a file
# the linker has just written starts measurably slower on this kernel (about
# 0.5 ms for orvcli here, though it is byte for byte the same), which would
# make the figures depend on how recently the build ran.
install -m 755 "$work/hello.linked" "$work/hello"
install -m 755 "$build/orvcli" "$work/orvcli"
program="$work/orvcli"
mkdir -p "$work/home"

ratios() {
  jq -r '.results as $r | ($r[0].mean) as $base |
    $r[] | "\(.command)\t\(.mean*1000|.*100|round/100) ms\t\(.mean/$base|.*100|round/100)x"' "$1"
}

HOME="$work/home" hyperfine -N --warmup 30 --runs 300 --export-json "$work/r.json" \
  -n hello "$work/hello" -n "orvcli version" "$program version" \
  -n "orvcli config" "$program config" >/dev/null
ratios "$work/r.json"

# The same program with OpenSSL linked in: same objects, another link.
relink() {
  cmake -S . -B "$build" -DORVCLI_STATIC_OPENSSL="$1" >/dev/null
  cmake --build "$build" --target orvcli >/dev/null
}
trap 'relink OFF; cleanup' EXIT
relink ON
cp "$build/orvcli" "$work/orvcli-static"
relink OFF
static="$work/orvcli-static"
install -m 755 "$build/orvcli" "$program"
echo
"$static" version -v | sed 's/^/static: /'
"$program" version -v | sed 's/^/shared: /'

# A TLS server on a free port that answers any GET with a page that is not
# the backend's JSON: `inventory counting-list` (one GET of the deployment's
# site) fails after its one HTTPS round trip, which is what is timed.
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 2>/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
openssl s_server -quiet -accept "127.0.0.1:$port" -cert "$work/cert.pem" -key "$work/key.pem" \
  -www >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
mkdir -p "$work/home/.config/orvcli"
printf '{"site_url":"https://127.0.0.1:%s","token":"t"}\n' "$port" \
  >"$work/home/.config/orvcli/config.json"
echo '{"token_hash_key":"'"$(printf 'a%.0s' $(seq 64))"'"}' >"$work/credentials.json"
chmod 600 "$work/credentials.json"

echo
HOME="$work/home" SSL_CERT_FILE="$work/cert.pem" ORVIK_CREDENTIALS="$work/credentials.json" \
  hyperfine -N -i --warmup 5 --runs 60 --export-json "$work/tls.json" \
  -n "version (shared)" "$program version" \
  -n "version (static)" "$static version" \
  -n "first HTTPS call (shared)" "$program inventory counting-list" \
  -n "first HTTPS call (static)" "$static inventory counting-list" >/dev/null
ratios "$work/tls.json"
