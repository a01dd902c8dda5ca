#!/usr/bin/env bash
# Builds the Debian package from a configured and built build directory
# (default build/), checks it with lintian (errors fail, warnings are shown)
# and runs the worker taken out of it: --version must print the banner of
# the build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/tablemates_*.deb | head -n 1)
echo "package: $deb"
# As root lintian warns about it on standard error; that is all.
lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
want=$("$build/bin/tablemates" --version)
got=$("$tmp/usr/bin/tablemates" --version)
if [ "$got" != "$want" ] || [[ "$got" != Version:* ]]; then
  echo "the packaged worker's --version printed: $got" >&2
  exit 1
fi
"$tmp/usr/bin/tablemates" --help >/dev/null
echo "package: lintian clean of errors, the packaged worker answers --version"
