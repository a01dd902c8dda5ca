#!/usr/bin/env bash
# Builds the worker and runs it against a complete local stack on loopback:
# redis-server, MariaDB with the databases "club" and "zhanji", librdkafka's
# mock cluster with the topic "playuser", and the development configuration
# service serving deploy/local/tablemates.yaml. One sample message is produced
# and its sets are shown; Ctrl-C stops the worker in order and then the stack.
# State lives in a directory of this run's own under .local/ (removed with the
# stack unless KEEP_STATE=1), so that two runs side by side never share files.
# JOBS=N limits the build to N parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"${JOBS:-$(nproc)}" --target tablemates mock-kafka dev-config-server print-api-doc

mkdir -p "$root/.local"
state=$(mktemp -d "$root/.local/run-XXXXXX")
mkdir -p "$state"/{mariadb,conf,work}
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "${KEEP_STATE:-0}" = "1" ] || rm -rf "$state"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() {  # wait_for <seconds> <command...>
  local t=$1; shift
  for _ in $(seq $((t * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "timed out waiting for: $*" >&2; return 1
}
has_line() { [ -s "$1" ] && [ "$(wc -l <"$1")" -ge 1 ]; }
# first_line <file>: the first line (the address) that a program started in
# the background writes to file, once it is there.
first_line() { wait_for 10 has_line "$1" && head -n 1 "$1"; }
user=$(id -un)
# The stack runs in sessions of its own, so that Ctrl-C reaches only the worker;
# the stack is taken down after the worker has stopped.

echo "starting redis-server"
redis_port=$(free_port)
setsid redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$state" >"$state/redis.log" 2>&1 &
pids+=($!)
wait_for 10 redis-cli -p "$redis_port" ping

echo "starting MariaDB (takes a few seconds)"
mysql_port=$(free_port)
mysql_password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
mariadb-install-db --no-defaults --datadir="$state/mariadb" --user="$user" \
  --auth-root-authentication-method=socket >"$state/mariadb-install.log" 2>&1
setsid mariadbd --no-defaults --datadir="$state/mariadb" --port="$mysql_port" --bind-address=127.0.0.1 \
  --socket="$state/mysqld.sock" --pid-file="$state/mysqld.pid" --user="$user" \
  --skip-log-bin >"$state/mariadb.log" 2>&1 &
pids+=($!)
wait_for 60 mariadb --no-defaults --socket="$state/mysqld.sock" -uroot -e 'select 1'
mariadb --no-defaults --socket="$state/mysqld.sock" -uroot <<SQL
CREATE DATABASE club;
CREATE DATABASE zhanji;
CREATE USER 'tablemates'@'127.0.0.1' IDENTIFIED BY '$mysql_password';
GRANT ALL ON club.* TO 'tablemates'@'127.0.0.1';
GRANT ALL ON zhanji.* TO 'tablemates'@'127.0.0.1';
SQL

echo "starting the Kafka mock cluster and dev-config-server"
setsid build/bin/mock-kafka --topic playuser --partitions 3 >"$state/kafka.out" &
pids+=($!)
kafka_bootstrap=$(first_line "$state/kafka.out")

sed -e "s/@MYSQL_PORT@/$mysql_port/g" -e "s/@MYSQL_PASSWORD@/$mysql_password/g" \
    -e "s/@REDIS_PORT@/$redis_port/g" -e "s/@KAFKA_BOOTSTRAP@/$kafka_bootstrap/g" \
    deploy/local/tablemates.yaml >"$state/conf/tablemates.yaml"
setsid build/bin/dev-config-server --listen 127.0.0.1:0 --app tablemates --cluster default --dir "$state/conf" \
  >"$state/conf.out" &
pids+=($!)
conf_addr=$(first_line "$state/conf.out")

admin_port=$(free_port)

cat <<EOF_INFO
local stack (state in $state):
  redis          127.0.0.1:$redis_port
  mariadb        127.0.0.1:$mysql_port (user tablemates, databases club and zhanji)
  kafka (mock)   $kafka_bootstrap, topic playuser
  configuration  http://$conf_addr, edit $state/conf/tablemates.yaml to change it live
  metrics        http://127.0.0.1:$admin_port/metrics (also /healthz, /readyz)
produce a message:
  echo '{"playUsers":"1001,1002,1003"}' | kcat -P -b $kafka_bootstrap -t playuser
read a set:
  redis-cli -p $redis_port zrange playUser_1001 0 -1 withscores
Ctrl-C stops the worker in order, then the stack.
EOF_INFO

(
  sleep 8
  echo '{"playUsers":"1001,1002,1003","uuid":"demo","club_friends_id":"1"}' | kcat -P -b "$kafka_bootstrap" -t playuser
  sleep 3
  echo "playUser_1001: $(redis-cli -p "$redis_port" zrange playUser_1001 0 -1 withscores | tr '\n' ' ')"
) &
pids+=($!)

cd "$state/work"
confcenter_appid=tablemates confcenter_cluster=default confcenter_ip="$conf_addr" \
confcenter_namespaces=tablemates.yaml confcenter_tagname=yaml confcenter_onenamespacemode=1 \
TABLEMATES_ADMIN_ADDR="127.0.0.1:$admin_port" \
  "$root/build/bin/tablemates" &
worker=$!
trap 'kill -INT $worker 2>/dev/null || true' INT
wait $worker || true
wait $worker 2>/dev/null || true
