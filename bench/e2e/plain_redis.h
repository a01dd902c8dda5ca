// One connection of the bench's own: plain hiredis, or over TLS the minimal
// OpenSSL + hiredis-reader loop (hiredis 0.14 has no TLS). Each command
// waits for its reply before the next is sent. Used for the synchronous
// baseline and to watch the server.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/recorder/tls_peer.h"
#include "pkg/redis/hiredis_handles.h"
#include "platform/errors/errors.h"

namespace bench_e2e {

class PlainRedis {
 public:
  static errors::Result<std::unique_ptr<PlainRedis>> Connect(const std::string& host, int port);
  // Over TLS, the server verified against ca_file and host.
  static errors::Result<std::unique_ptr<PlainRedis>> ConnectTls(const std::string& host, int port,
                                                                const std::string& ca_file);

  // Sends one command and waits for its reply; an error reply is an error.
  errors::Result<redis::ReplyPtr> Command(std::span<const std::string_view> args);
  errors::Result<redis::ReplyPtr> Command(std::initializer_list<std::string_view> args) {
    return Command(std::span<const std::string_view>(args.begin(), args.size()));
  }

  errors::Result<long long> DBSize();
  errors::Error FlushAll();

 private:
  PlainRedis(redis::ContextPtr ctx, std::unique_ptr<bench::TlsPeer> tls, std::string addr)
      : ctx_(std::move(ctx)), tls_(std::move(tls)), addr_(std::move(addr)) {}

  redis::ContextPtr ctx_;              // plain, or
  std::unique_ptr<bench::TlsPeer> tls_;  // over TLS
  std::string addr_;
  std::vector<const char*> argv_;
  std::vector<size_t> lens_;
};

}  // namespace bench_e2e
