#!/usr/bin/env bash
# Builds the Debian package from the release build (the default preset,
# build/; configured here when it is not yet) with JOBS parallel jobs, and
# checks it:
# - lintian --pedantic: an error or any hardening-* tag fails, the rest is shown;
# - the unit's exposure in systemd-analyze security is OK or better;
# - the postinst's configure, run with stand-ins for deb-systemd-helper and
#   the other commands it calls: a first install enables nothing, an upgrade
#   keeps the unit enabled or disabled as it was;
# - the worker taken out of the package prints the banner of the build;
# - with CI set, the package is installed for real (apt-get), must leave the
#   unit disabled and pass systemd-analyze verify, and is purged. That
#   creates the system user, so it is not done on a developer's machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-$(nproc)}

fail() { echo "package: $*" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  [ "$build" = build ] || fail "$build is not a configured build directory"
  cmake --preset default >/dev/null
fi
grep -q '^TM_HARDEN:BOOL=ON$' "$build/CMakeCache.txt" ||
  fail "$build is not the release build (cmake --preset default): the package needs TM_HARDEN=ON"
# Only what the package holds; cpack itself builds nothing (see Package.cmake).
cmake --build "$build" -j"$jobs" --target tablemates tm_package_docs

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/tablemates_*.deb | head -n 1)
echo "package: $deb"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# As root lintian warns about it on standard error; that is all.
lintian_rc=0
lintian --pedantic -I --fail-on error "$deb" >"$tmp/lintian" 2> >(grep -v 'running with root privileges' >&2) ||
  lintian_rc=$?
cat "$tmp/lintian"
[ "$lintian_rc" -eq 0 ] || fail "lintian found errors"
if grep -q ' hardening-' "$tmp/lintian"; then
  fail "the worker is not built with Debian's hardening flags"
fi

dpkg-deb -x "$deb" "$tmp/root"
dpkg-deb -e "$deb" "$tmp/control"

unit="$tmp/root/lib/systemd/system/tablemates.service"
exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 | grep 'Overall exposure level' || true)
echo "package: ${exposure#→ }"
[[ "$exposure" =~ :\ [0-9.]+\ (SAFE|OK)\  ]] || fail "the unit's exposure is above OK"

# The postinst with stand-ins that log their calls. The helper answers as
# the real one: was-enabled is true for a unit it never saw; debian-installed
# is true once it has a state file for the unit.
stubs="$tmp/stubs"
mkdir "$stubs"
for cmd in deb-systemd-helper deb-systemd-invoke systemctl adduser getent; do
  cat >"$stubs/$cmd" <<EOF
#!/bin/sh
echo "$cmd \$*" >>"\$CALLS"
case "$cmd \$*" in
  "getent passwd tablemates") [ "\$STATE" != new ] ;;
  *" debian-installed "*) [ "\$STATE" != new ] ;;
  *" was-enabled "*) [ "\$STATE" != disabled ] ;;
esac
EOF
  chmod +x "$stubs/$cmd"
done
# state of the unit | version configured before (- for none) | enabled after
while read -r state before want; do
  [ "$before" != - ] || before=""
  calls="$tmp/calls.$state"
  : >"$calls"
  CALLS="$calls" STATE="$state" PATH="$stubs:$PATH" sh "$tmp/control/postinst" configure "$before" ||
    fail "postinst configure ($state) failed"
  got=no
  if grep -q '^deb-systemd-helper enable ' "$calls"; then got=yes; fi
  [ "$got" = "$want" ] || fail "postinst configure ($state): enable $got, want $want: $(paste -sd ';' "$calls")"
  grep -q '^deb-systemd-helper update-state tablemates.service$' "$calls" ||
    fail "postinst configure ($state) did not record the unit's state: $(paste -sd ';' "$calls")"
done <<'EOF'
new       -     no
enabled   0.0.0 yes
disabled  0.0.0 no
EOF

want=$("$build/bin/tablemates" --version)
got=$("$tmp/root/usr/bin/tablemates" --version)
if [ "$got" != "$want" ] || [[ "$got" != Version:* ]]; then
  fail "the packaged worker's --version printed: $got"
fi
"$tmp/root/usr/bin/tablemates" --help >/dev/null
echo "package: lintian clean of errors and hardening tags, unit exposure OK, a first install enables nothing," \
  "the packaged worker answers --version"

if [ -z "${CI:-}" ]; then
  exit 0
fi
if dpkg-query -W -f='${Status}' tablemates 2>/dev/null | grep -q 'install ok installed'; then
  fail "tablemates is installed already; the install check needs a machine without it"
fi
link=/etc/systemd/system/multi-user.target.wants/tablemates.service
state=/var/lib/systemd/deb-systemd-helper-enabled/tablemates.service.dsh-also
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$(realpath "$deb")" >/dev/null
# --man=no: verify would run man(1) for Documentation=, which a minimal
# machine lacks; lintian checks the man page.
problem=""
if [ -e "$link" ] || [ -L "$link" ]; then
  problem="the install enabled the unit ($link)"
elif [ ! -f "$state" ]; then
  problem="the install did not record the unit's state ($state), so purge could not clean up its links"
elif ! systemd-analyze verify --man=no /lib/systemd/system/tablemates.service; then
  problem="systemd-analyze verify found faults in the installed unit"
fi
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tablemates >/dev/null
[ -z "$problem" ] || fail "$problem"
[ ! -e /var/lib/tablemates ] && [ ! -e "$state" ] || fail "purge left /var/lib/tablemates or $state"
echo "package: installed with apt-get (unit not enabled, systemd-analyze verify clean), then purged"
