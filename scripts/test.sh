#!/usr/bin/env bash
# Installs dependencies, builds orvcli twice (optimised, and with ASan+UBSan
# and the fuzz targets) and runs every test in both builds, checks the Debian
# package (scripts/check-package.sh), then replays the fuzz corpora and fuzzes
# each target for FUZZ_SECONDS (default 30; scripts/fuzz.sh).
#
# The optimised build is first the README's own Install commands, run as
# written in a clean folder (Release, GCC, warnings not errors, no tests):
# what a user builds. The same folder is then configured with the tests on
# and nothing else changed, so the program's objects are reused. Warnings
# are errors in the sanitizer build.
#
# Compiling uses every processor; running the tests mostly waits on sockets
# and child processes. So each configuration's tests run while the next
# step compiles or fuzzes at a lower priority. Each step's output goes to
# its own log, printed when the step ends; the times of the steps are
# printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
SECONDS=0
timings=()
timed() {  # timed NAME COMMAND...: runs it, logs into $logs/NAME.log, records the time.
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" >"$logs/$name.log" 2>&1 || rc=$?
  echo "$name: $((SECONDS - start)) s, exit $rc" >"$logs/$name.time"
  return $rc
}
show() {  # show NAME: its log, and its failure as this script's.
  cat "$logs/$1.log"
  cat "$logs/$1.time"
  grep -q ', exit 0$' "$logs/$1.time"
}

timed install-deps bash scripts/install-deps.sh || { show install-deps; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
export jobs
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}
compile() { cmake --build "$1" -j "$jobs"; }
# The package's tests run in scripts/check-package.sh, on the package it
# checked with lintian.
run_tests() { (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 600 -E '^DebianPackage\.'); }
export -f compile run_tests

# The indented cmake lines of the README's "from source" block, as written
# (the install itself, under sudo, is scripts/check-package.sh's, into a
# scratch folder).
readme_build() {
  local commands
  commands=$(sed -n '/^or from source/,/^Either way/s/^    \(cmake .*\)$/\1/p' README.md)
  [ "$(grep -c . <<<"$commands")" -eq 2 ] || {
    echo "README's Install section: expected a configure and a build command, got:" >&2
    echo "$commands" >&2
    return 1
  }
  echo "$commands"
  bash -euo pipefail -c "$commands"
}
rm -rf build
timed readme-build readme_build || { show readme-build; exit 1; }
show readme-build
configure build -DORVCLI_TESTS=ON
# The sanitizer build is clang's: the fuzz targets are built in it, from the
# same objects the tests use.
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-15 \
  -DORVCLI_SANITIZE=ON -DORVCLI_FUZZ=ON -DORVCLI_WERROR=ON -DORVCLI_TESTS=ON

timed build compile build || { show build; exit 1; }
show build

# The optimised build's tests and its package's checks beside the sanitizer
# build's compile.
status=0
timed test run_tests build &
tests_pid=$!
timed package bash scripts/check-package.sh build &
package_pid=$!
timed build-asan nice -n 10 bash -c 'compile build-asan' || status=1
wait "$tests_pid" || status=1
wait "$package_pid" || status=1
show test || true
show package || true
show build-asan || true
[ "$status" -eq 0 ] || { echo "Tests failed." >&2; exit 1; }

# The sanitizer build's tests beside the fuzzing.
UBSAN_OPTIONS=print_stacktrace=1 timed test-asan run_tests build-asan &
tests_pid=$!
FUZZ_BUILD_DIR=build-asan timed fuzz nice -n 10 bash scripts/fuzz.sh || status=1
wait "$tests_pid" || status=1
show test-asan || true
show fuzz || true
[ "$status" -eq 0 ] || { echo "Tests failed." >&2; exit 1; }

cat "$logs"/*.time
echo "All tests passed in $((SECONDS / 60)) min $((SECONDS % 60)) s."
