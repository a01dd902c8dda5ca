#!/usr/bin/python3
"""The play-user consumer a user might write in Python instead of the worker.

Consumes the topic as a member of its own group from the earliest offset and,
for every message, sends what the worker sends, one command at a time: per
user u, ZADD playUser_u <now> v ... for the other users v (none when u is
alone), then EXPIRE playUser_u 172800. Exits once it has handled --messages
messages; a message without users counts as handled and writes nothing.
"""

import argparse
import json
import sys
import time

import redis
from confluent_kafka import Consumer

TTL_SECONDS = 172800


def users_of(value):
    """The user list of one message value, [] when it names nobody."""
    try:
        info = json.loads(value)
    except (ValueError, TypeError):
        return []
    if not isinstance(info, dict):
        return []
    users = info.get("playUsers")
    if not isinstance(users, str):
        return []
    users = users.strip(",")
    return users.split(",") if users else []


def record(conn, users):
    score = int(time.time())
    for u in users:
        key = "playUser_" + u
        pairs = []
        for v in users:
            if v != u:
                pairs += [score, v]
        if pairs:
            conn.execute_command("ZADD", key, *pairs)
        conn.execute_command("EXPIRE", key, TTL_SECONDS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bootstrap", required=True, help="bootstrap.servers")
    parser.add_argument("--topic", required=True)
    parser.add_argument("--group", required=True)
    parser.add_argument("--redis", required=True, help="host:port")
    parser.add_argument("--messages", type=int, required=True, help="messages to handle before exiting")
    parser.add_argument("--tls-ca", help="over TLS, the server verified against this CA file")
    args = parser.parse_args()

    host, _, port = args.redis.rpartition(":")
    if not host or not port.isdigit():
        parser.error("--redis must be host:port")
    if args.tls_ca:
        conn = redis.Redis(host=host, port=int(port), ssl=True, ssl_ca_certs=args.tls_ca)
    else:
        conn = redis.Redis(host=host, port=int(port))
    conn.ping()

    # The worker's own consumer settings, so that fetching and committing
    # cost both consumers alike.
    consumer = Consumer({
        "bootstrap.servers": args.bootstrap,
        "group.id": args.group,
        "auto.offset.reset": "earliest",
        "enable.auto.commit": True,
        "auto.commit.interval.ms": 1000,
        "fetch.min.bytes": 1,
        "fetch.wait.max.ms": 250,
        "max.partition.fetch.bytes": 1048576,
        "queued.min.messages": 10000,
        "queued.max.messages.kbytes": 4096,
    })
    consumer.subscribe([args.topic])
    handled = 0
    try:
        while handled < args.messages:
            msg = consumer.poll(1.0)
            if msg is None:
                continue
            if msg.error():
                print("peer: kafka: %s" % msg.error(), file=sys.stderr)
                continue
            record(conn, users_of(msg.value()))
            handled += 1
    finally:
        consumer.close()
    print("peer: handled %d messages" % handled)
    return 0


if __name__ == "__main__":
    sys.exit(main())
