#!/usr/bin/env bash
# Installs what building and testing orvcli needs, from Debian's packages.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  nlohmann-json3-dev libcli11-dev libcpp-httplib-dev libssl-dev
  libncurses-dev libedit-dev libjq-dev libgtest-dev
  curl jq hyperfine wrk tmux time openssl
  git  # the version text names the commit of a development build
  zsh fish  # the completion scripts are tested in these shells
  cups-daemon cups-client
  dpkg-dev man-db groff-base  # the Debian package is built and its pages rendered in the tests
  lintian  # and checked as Debian checks packages (scripts/check-package.sh)
  clang-15 libfuzzer-15-dev  # the fuzz targets (scripts/fuzz.sh)
  libhiredis-dev  # the shared OAuth store of the MCP HTTP server
  redis-server    # its tests start their own, on a free loopback port
  chromium        # a browser page as a client of the MCP HTTP server
)
# Node.js runs the MCP client tests; a machine may already have its own build
# of it, which Debian's nodejs package would conflict with.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The MCP server is tested with the official MCP SDK client (Node); its
# packages live in the test folder, pinned by package-lock.json.
# The JSON-RPC discovery document is checked with the OpenRPC project's own
# validator, likewise pinned.
for node_dir in tests/mcp_client tests/openrpc_validator; do
  node_dir="$(cd "$(dirname "$0")/.." && pwd)/$node_dir"
  if [ ! -d "$node_dir/node_modules" ]; then
    (cd "$node_dir" && npm ci --no-audit --no-fund)
  fi
done
