#!/usr/bin/env bash
# Installs the dependencies, checks the includes against the layering table
# (a violation fails the run), then:
# - builds the release configuration (the default preset: what CONTRIBUTING.md
#   builds and the package holds), runs every suite on it, then every unit
#   binary again whole, its tests shuffled and twice in one process
#   (scripts/repeat-suites.py: a test that leans on another's leftovers
#   fails there), and makes and checks the Debian package from it;
# - under AddressSanitizer and UndefinedBehaviorSanitizer, builds and runs
#   every suite but the cluster, Prometheus, benchmark and network-namespace ones;
# - under ThreadSanitizer, builds and runs the threaded unit suites.
# The tests start their own redis-server, MariaDB, Kafka mock cluster and
# configuration service on free loopback ports; the network-namespace suites
# (root) also their own namespaces, joined by a veth pair, with socat relays.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
python3 scripts/check-layering.py  # the includes against ARCHITECTURE.md's table
jobs=${JOBS:-$(nproc)}  # JOBS=N to share the machine
export JOBS=$jobs

cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"
python3 scripts/repeat-suites.py --preset default --jobs "$jobs"
bash scripts/package.sh build

if [ "${TM_SKIP_SANITIZERS:-0}" != "1" ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j"$jobs"
  ctest --preset asan -j"$jobs"
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j"$jobs"
  ctest --preset tsan -j"$jobs"
fi
