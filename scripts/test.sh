#!/usr/bin/env bash
# Installs the dependencies, checks the includes against the layering table
# (a violation fails the run), builds, and runs every test twice: a normal
# build and one under AddressSanitizer and UndefinedBehaviorSanitizer. The
# normal build also makes and checks the Debian package.
# The tests start their own redis-server, MariaDB, Kafka mock cluster and
# configuration service on free loopback ports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
python3 scripts/check-layering.py  # the includes against ARCHITECTURE.md's table
jobs=${JOBS:-$(nproc)}  # JOBS=N to share the machine

cmake --preset default -DTM_WERROR=ON >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"
bash scripts/package.sh build

if [ "${TM_SKIP_SANITIZERS:-0}" != "1" ]; then
  cmake --preset asan -DTM_WERROR=ON >/dev/null
  cmake --build --preset asan -j"$jobs"
  ctest --preset asan -j"$jobs"
fi
