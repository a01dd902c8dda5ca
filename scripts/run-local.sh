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
# SECURE=1 makes a certificate authority and a certificate for 127.0.0.1 in the
# run's directory (openssl) and starts redis-server on its TLS port only, with
# the ACL user "tablemates" in place of the default user, MariaDB with TLS and
# require_secure_transport=ON (its user REQUIRE SSL), and the configuration
# service over HTTPS; the worker is configured to verify all three against the
# authority. Kafka stays the plain-text mock (it has no TLS listener). With
# REDIS_CLUSTER=1 too, the cluster's nodes listen on their TLS ports only
# (tls-cluster yes: the cluster bus too), each with that user, and the worker
# verifies each node as CLUSTER SLOTS names it (127.0.0.1).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${REDIS_CLUSTER:-0}" in
  0 | 1) ;;
  *) echo "REDIS_CLUSTER must be 0 or 1, not '$REDIS_CLUSTER'" >&2; exit 2 ;;
esac
secure=${SECURE:-0}
case "$secure" in
  0 | 1) ;;
  *) echo "SECURE must be 0 or 1, not '$secure'" >&2; exit 2 ;;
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
cluster_ok() { rcli -p "$1" cluster info | grep -q '^cluster_state:ok'; }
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
# rcli: redis-cli as the stack's Redis wants it (SECURE=1: TLS and the ACL
# user, the password from the environment so that it shows in no command line).
rcli() {
  if [ "$secure" = "1" ]; then REDISCLI_AUTH=$redis_password "${redis_cli[@]}" "$@"; else "${redis_cli[@]}" "$@"; fi
}
# rcli_within <seconds> ...: rcli, ended with status 124 after that long.
rcli_within() {
  local limit=$1; shift
  if [ "$secure" = "1" ]; then
    REDISCLI_AUTH=$redis_password timeout --foreground "$limit" "${redis_cli[@]}" "$@"
  else
    timeout --foreground "$limit" "${redis_cli[@]}" "$@"
  fi
}

if [ "$secure" = "1" ]; then
  echo "making a certificate authority and a certificate for 127.0.0.1 (openssl)"
  tls=$state/tls
  mkdir -m 700 "$tls"
  (
    cd "$tls"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
      -subj "/CN=tablemates local authority"
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
    # clientAuth too: the nodes of a TLS cluster present it to each other.
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile server.ext -out server.pem
  ) >"$state/openssl.log" 2>&1 || { cat "$state/openssl.log" >&2; exit 1; }
  redis_password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  (umask 077 && printf '%s\n' "$redis_password" >"$state/redis.password")
fi
# The stack runs in sessions of its own, so that Ctrl-C reaches only the worker;
# the stack is taken down after the worker has stopped.

redis_cli=(redis-cli)
if [ "$secure" = "1" ]; then redis_cli=(redis-cli --tls --cacert "$tls/ca.pem" --user tablemates); fi
# secure_redis_conf <file> <port> <dir> [line...]: a redis-server configuration
# with only the TLS port and only the ACL user tablemates, the lines given
# after it. In a file of mode 0600, so that the password is in no command line.
secure_redis_conf() {
  local file=$1 port=$2 dir=$3; shift 3
  (umask 077 && {
    cat <<EOF_REDIS
port 0
tls-port $port
bind 127.0.0.1
tls-cert-file "$tls/server.pem"
tls-key-file "$tls/server.key"
tls-ca-cert-file "$tls/ca.pem"
tls-auth-clients no
save ""
appendonly no
dir "$dir"
user default off
user tablemates on >$redis_password ~* &* +@all
EOF_REDIS
    [ $# -eq 0 ] || printf '%s\n' "$@"
  } >"$file")
}
redis_nodes=()
if [ "${REDIS_CLUSTER:-0}" = "1" ]; then
  if [ "$secure" = "1" ]; then
    echo "starting a Redis Cluster of 3 masters on their TLS ports, with the ACL user tablemates"
  else
    echo "starting a Redis Cluster of 3 masters"
  fi
  for port in $(free_cluster_ports 3); do
    mkdir -p "$state/redis-$port"
    if [ "$secure" = "1" ]; then
      # The bus (port + 10000) over TLS too; the nodes announce their TLS ports.
      secure_redis_conf "$state/redis-$port.conf" "$port" "$state/redis-$port" "cluster-enabled yes" \
        "cluster-config-file nodes.conf" "cluster-node-timeout 2000" "tls-cluster yes" "tls-replication yes"
      setsid redis-server "$state/redis-$port.conf" >"$state/redis-$port.log" 2>&1 &
    else
      setsid redis-server --port "$port" --bind 127.0.0.1 --cluster-enabled yes --cluster-config-file nodes.conf \
        --cluster-node-timeout 2000 --save '' --appendonly no --dir "$state/redis-$port" >"$state/redis-$port.log" 2>&1 &
    fi
    pids+=($!)
    redis_nodes+=("127.0.0.1:$port")
  done
  for node in "${redis_nodes[@]}"; do wait_for 10 rcli -p "${node##*:}" ping; done
  # redis-cli waits for the nodes to meet on their bus for as long as that takes.
  rcli_within 60 --cluster create "${redis_nodes[@]}" --cluster-replicas 0 --cluster-yes >"$state/redis-cluster.log" 2>&1 ||
    { cat "$state/redis-cluster.log" >&2; echo "the Redis Cluster did not form within 60 s" >&2; exit 1; }
  for node in "${redis_nodes[@]}"; do wait_for 30 cluster_ok "${node##*:}"; done
  redis_port=${redis_nodes[0]##*:}
  redis_cli+=(-c)
elif [ "$secure" = "1" ]; then
  echo "starting redis-server on its TLS port, with the ACL user tablemates"
  redis_port=$(free_port)
  secure_redis_conf "$state/redis.conf" "$redis_port" "$state"
  setsid redis-server "$state/redis.conf" >"$state/redis.log" 2>&1 &
  pids+=($!)
  wait_for 10 rcli -p "$redis_port" ping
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
mysql_tls=()
mysql_require=""
if [ "$secure" = "1" ]; then
  # TLS only over TCP (the socket, used by this script, counts as secure).
  mysql_tls=(--ssl-cert="$tls/server.pem" --ssl-key="$tls/server.key" --ssl-ca="$tls/ca.pem"
             --require-secure-transport=ON)
  mysql_require=" REQUIRE SSL"
fi
setsid mariadbd --no-defaults --datadir="$state/mariadb" --port="$mysql_port" --bind-address=127.0.0.1 \
  --socket="$state/mysqld.sock" --pid-file="$state/mysqld.pid" --user="$user" \
  --skip-log-bin "${mysql_tls[@]}" >"$state/mariadb.log" 2>&1 &
pids+=($!)
wait_for 60 mariadb --no-defaults --socket="$state/mysqld.sock" -uroot -e 'select 1'
mariadb --no-defaults --socket="$state/mysqld.sock" -uroot <<SQL
CREATE DATABASE club;
CREATE DATABASE zhanji;
CREATE USER 'tablemates'@'127.0.0.1' IDENTIFIED BY '$mysql_password'$mysql_require;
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
conf_tls=()
conf_scheme=http
if [ "$secure" = "1" ]; then
  # Both MySQL sections over TLS; Redis over TLS as the ACL user.
  awk -v ca="$tls/ca.pem" -v password="$redis_password" '
    /^[^ #]/ { section = $1 }
    (section == "mysql:" || section == "mysql_zhanji:") && /^  host:/ {
      print; print "  tls: true"; print "  tls_ca_file: \"" ca "\""; added++; next
    }
    section == "redis:" && /^  password:/ {
      print "  username: tablemates"; print "  password: \"" password "\"  # a secret"
      print "  tls: true"; print "  tls_ca_file: \"" ca "\""; added++; next
    }
    { print }
    END { if (added != 3) { print "the mysql, mysql_zhanji and redis sections are not as expected" > "/dev/stderr"; exit 1 } }
  ' "$state/conf/tablemates.yaml" >"$state/conf/tablemates.yaml.new"
  mv "$state/conf/tablemates.yaml.new" "$state/conf/tablemates.yaml"
  conf_tls=(--tls-cert "$tls/server.pem" --tls-key "$tls/server.key")
  conf_scheme=https
fi
setsid build/bin/dev-config-server --listen 127.0.0.1:0 --app tablemates --cluster default --dir "$state/conf" \
  "${conf_tls[@]}" >"$state/conf.out" &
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
if [ "$secure" = "1" ]; then
  sed -i "s|^confcenter_ip=.*|confcenter_ip=https://$conf_addr|" "$state/worker.env"
  echo "confcenter_ca_file=$tls/ca.pem" >>"$state/worker.env"
fi
redis_info="redis          127.0.0.1:$redis_port"
[ ${#redis_nodes[@]} -eq 0 ] || redis_info="redis cluster  ${redis_nodes[*]} (3 masters, no replicas)"
mysql_info="mariadb        127.0.0.1:$mysql_port (user tablemates, databases club and zhanji)"
kafka_info="kafka (mock)   $kafka_bootstrap, topic playuser"
read_prefix=""
if [ "$secure" = "1" ]; then
  redis_info="$redis_info over TLS only (user tablemates, password in $state/redis.password)"
  mysql_info="$mysql_info, TLS required"
  kafka_info="$kafka_info, plain text (the mock has no TLS listener)"
  read_prefix="REDISCLI_AUTH=\$(cat $state/redis.password) "
fi

cat <<EOF_INFO
local stack (state in $state):
  $redis_info
  $mysql_info
  $kafka_info
  configuration  $conf_scheme://$conf_addr, edit $state/conf/tablemates.yaml to change it live
  metrics        http://127.0.0.1:$admin_port/metrics (also /healthz, /readyz)
produce a message:
  echo '{"playUsers":"1001,1002,1003"}' | kcat -P -b $kafka_bootstrap -t playuser
read a set:
  $read_prefix${redis_cli[*]} -p $redis_port zrange playUser_1001 0 -1 withscores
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
  echo "playUser_1001: $(rcli -p "$redis_port" zrange playUser_1001 0 -1 withscores | tr '\n' ' ')"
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
