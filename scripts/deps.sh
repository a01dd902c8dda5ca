#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the local stack need.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git ca-certificates python3
  librdkafka-dev libhiredis-dev libmariadb-dev libyaml-cpp-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libfmt-dev unixodbc-dev tdsodbc odbc-mariadb
  libgtest-dev libgmock-dev googletest libbenchmark-dev libspdlog-dev libcpp-httplib-dev
  prometheus-cpp-dev libcivetweb-dev prometheus
  redis-server redis-tools mariadb-server mariadb-client
  python3-confluent-kafka python3-redis kcat
  dpkg-dev file lintian systemd
  iproute2 nftables socat
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# Debian's packages start their servers where a service manager runs; the
# tests never use those instances, they start their own on free ports.
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
