// Where the consumers and baselines of a run reach Redis: the plain port of
// the stack's server, or with --tls its TLS port, verified against a CA.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/e2e/plain_redis.h"
#include "platform/errors/errors.h"

namespace bench_e2e {

struct RedisTarget {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string ca_file;  // "": plain text

  bool Tls() const { return !ca_file.empty(); }
  std::string Address() const { return host + ":" + std::to_string(port); }
  // The lines of the worker's redis section after addr: none for plain text.
  std::string WorkerKeys() const { return Tls() ? "  tls: true\n  tls_ca_file: " + ca_file + "\n" : ""; }
  // The arguments that put a peer (Python or C) on TLS: none for plain text.
  std::vector<std::string> PeerArgs() const {
    return Tls() ? std::vector<std::string>{"--tls-ca", ca_file} : std::vector<std::string>{};
  }
  // One connection of the bench's own to it.
  errors::Result<std::unique_ptr<PlainRedis>> Connect() const {
    return Tls() ? PlainRedis::ConnectTls(host, port, ca_file) : PlainRedis::Connect(host, port);
  }
};

}  // namespace bench_e2e
