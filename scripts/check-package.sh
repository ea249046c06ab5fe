#!/usr/bin/env bash
# Checks what a build folder installs, as a user and as Debian get it:
#   - cmake --install into a scratch folder (the README's install, with its
#     default prefix /usr/local): the program, compressed pages, completion
#     where each shell looks below /usr/local;
#   - the Debian package made with cpack: lintian reports no error (its
#     warnings are printed), then the package tests of tests/package_test.cpp
#     run on that very package: unpacked and run, pages rendered, completion
#     loaded by bash and by an interactive zsh, the update refused through a
#     scratch dpkg database.
#
#   scripts/check-package.sh BUILD_DIR   (built with -DORVCLI_TESTS=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: scripts/check-package.sh BUILD_DIR}" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== cmake --install (prefix as configured)"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$work/root" cmake --install "$build" >/dev/null
case "$prefix" in
  /usr) zsh_dir=share/zsh/vendor-completions ;;
  *) zsh_dir=share/zsh/site-functions ;;
esac
for f in bin/orvcli share/man/man1/orvcli.1.gz share/man/man1/orvcli-config.1.gz \
  share/bash-completion/completions/orvcli "$zsh_dir/_orvcli" \
  share/fish/vendor_completions.d/orvcli.fish share/doc/orvcli/copyright; do
  [ -s "$work/root$prefix/$f" ] || { echo "not installed: $prefix/$f" >&2; exit 1; }
done
echo "$prefix: program, pages and completion in place"

echo "== cpack -G DEB"
(cd "$work" && cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(echo "$work"/out/*.deb)
[ -f "$deb" ] || { echo "cpack made no package" >&2; exit 1; }
dpkg-deb -f "$deb"
ls -l "$deb"

echo "== lintian"
lintian --fail-on error --display-info --tag-display-limit 0 "$deb"
echo "lintian: no errors"

echo "== the package's tests"
ORVCLI_PACKAGE="$deb" "$build/orvcli_tests" --gtest_filter='DebianPackage.*' \
  --gtest_brief=1
