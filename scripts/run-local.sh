#!/usr/bin/env bash
# Builds the worker and runs it against a complete local stack on loopback:
# redis-server, MariaDB with the databases "club" and "zhanji", librdkafka's
# mock cluster with the topic "playuser", and the development configuration
# service serving deploy/local/tablemates.yaml. One sample message is produced
# and its sets are shown; Ctrl-C stops the worker in order and then the stack.
# State lives in a directory of this run's own under .local/ (removed with the
# stack unless KEEP_STATE=1), so that two runs side by side never share files.
# JOBS=N limits the build to N parallel jobs (default: every core).
# REDIS_CLUSTER=1 starts a Redis Cluster of 3 masters in place of the one
# redis-server and gives the worker its nodes as the redis section's cluster.
# The worker's environment is written to worker.env in the run's directory;
# the script prints how to start a second worker against the stack with it.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${REDIS_CLUSTER:-0}" in
  0 | 1) ;;
  *) echo "REDIS_CLUSTER must be 0 or 1, not '$REDIS_CLUSTER'" >&2; exit 2 ;;
esac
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
# free_cluster_ports <n>: n distinct free ports P below 55536 whose cluster bus
# port P + 10000 is free too.
free_cluster_ports() {
  python3 - "$1" <<'EOF_PY'
import socket, sys
held, ports = [], []
for _ in range(1000):
    if len(ports) == int(sys.argv[1]):
        break
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    if port >= 55536:
        s.close()
        continue
    bus = socket.socket()
    try:
        bus.bind(("127.0.0.1", port + 10000))
    except OSError:
        s.close()
        continue
    held += [s, bus]  # held until all are picked, so that none is picked twice
    ports.append(port)
if len(ports) < int(sys.argv[1]):
    sys.exit("no free loopback port pairs for the cluster nodes")
print(" ".join(map(str, ports)))
EOF_PY
}
cluster_ok() { redis-cli -p "$1" cluster info | grep -q '^cluster_state:ok'; }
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

redis_cli=(redis-cli)
redis_nodes=()
if [ "${REDIS_CLUSTER:-0}" = "1" ]; then
  echo "starting a Redis Cluster of 3 masters"
  for port in $(free_cluster_ports 3); do
    mkdir -p "$state/redis-$port"
    setsid redis-server --port "$port" --bind 127.0.0.1 --cluster-enabled yes --cluster-config-file nodes.conf \
      --cluster-node-timeout 2000 --save '' --appendonly no --dir "$state/redis-$port" >"$state/redis-$port.log" 2>&1 &
    pids+=($!)
    redis_nodes+=("127.0.0.1:$port")
  done
  for node in "${redis_nodes[@]}"; do wait_for 10 redis-cli -p "${node##*:}" ping; done
  redis-cli --cluster create "${redis_nodes[@]}" --cluster-replicas 0 --cluster-yes >"$state/redis-cluster.log" 2>&1 ||
    { cat "$state/redis-cluster.log" >&2; exit 1; }
  for node in "${redis_nodes[@]}"; do wait_for 30 cluster_ok "${node##*:}"; done
  redis_port=${redis_nodes[0]##*:}
  redis_cli=(redis-cli -c)
else
  echo "starting redis-server"
  redis_port=$(free_port)
  setsid redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$state" >"$state/redis.log" 2>&1 &
  pids+=($!)
  wait_for 10 redis-cli -p "$redis_port" ping
fi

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
if [ ${#redis_nodes[@]} -gt 0 ]; then
  # The cluster's nodes as the seeds, after "db" in the redis section.
  seeds=$(printf '"%s", ' "${redis_nodes[@]}")
  awk -v line="  cluster: [${seeds%, }]  # seed nodes of the Redis Cluster: addr is unused, db must be 0" '
    /^[^ #]/ { section = $1 }
    section == "redis:" && /^  addr:/ { sub(/#.*/, "# not used while cluster is set") }
    { print }
    section == "redis:" && /^  db:/ { print line; added = 1 }
    END { if (!added) { print "no db line in the redis section to put the cluster after" > "/dev/stderr"; exit 1 } }
  ' "$state/conf/tablemates.yaml" >"$state/conf/tablemates.yaml.new"
  mv "$state/conf/tablemates.yaml.new" "$state/conf/tablemates.yaml"
fi
setsid build/bin/dev-config-server --listen 127.0.0.1:0 --app tablemates --cluster default --dir "$state/conf" \
  >"$state/conf.out" &
pids+=($!)
conf_addr=$(first_line "$state/conf.out")

admin_port=$(free_port)
second_admin_port=$(free_port)
# The worker's environment, one KEY=value a line (values hold no blanks), for
# this worker and for any other started against the same stack.
cat >"$state/worker.env" <<EOF_ENV
confcenter_appid=tablemates
confcenter_cluster=default
confcenter_ip=$conf_addr
confcenter_namespaces=tablemates.yaml
confcenter_tagname=yaml
confcenter_onenamespacemode=1
TABLEMATES_ADMIN_ADDR=127.0.0.1:$admin_port
EOF_ENV
redis_info="redis          127.0.0.1:$redis_port"
[ ${#redis_nodes[@]} -eq 0 ] || redis_info="redis cluster  ${redis_nodes[*]} (3 masters, no replicas)"

cat <<EOF_INFO
local stack (state in $state):
  $redis_info
  mariadb        127.0.0.1:$mysql_port (user tablemates, databases club and zhanji)
  kafka (mock)   $kafka_bootstrap, topic playuser
  configuration  http://$conf_addr, edit $state/conf/tablemates.yaml to change it live
  metrics        http://127.0.0.1:$admin_port/metrics (also /healthz, /readyz)
produce a message:
  echo '{"playUsers":"1001,1002,1003"}' | kcat -P -b $kafka_bootstrap -t playuser
read a set:
  ${redis_cli[*]} -p $redis_port zrange playUser_1001 0 -1 withscores
start a second worker in the same group (environment in $state/worker.env;
the group settles in about 30 s):
  (mkdir -p $state/work-2 && cd $state/work-2 && set -a && . $state/worker.env &&
   TABLEMATES_ADMIN_ADDR=127.0.0.1:$second_admin_port exec $root/build/bin/tablemates)
Ctrl-C stops the worker in order, then the stack.
EOF_INFO

(
  sleep 8
  echo '{"playUsers":"1001,1002,1003","uuid":"demo","club_friends_id":"1"}' | kcat -P -b "$kafka_bootstrap" -t playuser
  sleep 3
  echo "playUser_1001: $("${redis_cli[@]}" -p "$redis_port" zrange playUser_1001 0 -1 withscores | tr '\n' ' ')"
) &
pids+=($!)

cd "$state/work"
(set -a && . "$state/worker.env" && exec "$root/build/bin/tablemates") &
worker=$!
trap 'kill -INT $worker 2>/dev/null || true' INT
wait $worker || true
wait $worker 2>/dev/null || true
# The worker's last line ("db close success!") has no line end of its own.
echo
