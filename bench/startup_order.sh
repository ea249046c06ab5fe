#!/usr/bin/env bash
# Regenerates cmake/startup-path.ld, the list of the code sections that the
# start-up of common runs executes (`orvcli version`, `config`, `--help`, a
# group's and a command's help), which the program's link places together.
# Run after changes to the start-up path, in an optimised GCC build folder:
#   BUILD_DIR=build bash bench/startup_order.sh
# A stale list costs only start-up time: sections it names that no longer
# exist are skipped, and code it does not name stays where it was.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake --build "$build" --target orvcli >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program's own link line, with a map of where each section went.
link=$(cd "$build" && ninja -t commands orvcli | tail -n 1 | sed 's/^: && //; s/ && :$//')
(cd "$build" && eval "${link/ -o orvcli / -o $work/orvcli }" "-Wl,-Map=$work/orvcli.map")
mkdir -p "$work/home"
n=0
for run in "version" "config" "--help" "materials --help" "materials list --help"; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  HOME="$work/home" valgrind --tool=callgrind --demangle=no \
    --callgrind-out-file="$work/run$n.out" "$work/orvcli" $run >/dev/null 2>&1 || true
done
python3 bench/startup_order.py "$work/orvcli" "$work/orvcli.map" "$work"/run*.out \
  >cmake/startup-path.ld
echo "wrote cmake/startup-path.ld"
