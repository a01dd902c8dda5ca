// One plain hiredis connection: each command waits for its reply before the
// next is sent. Used for the synchronous baseline and to watch the server.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/redis/hiredis_handles.h"
#include "platform/errors/errors.h"

namespace bench_e2e {

class PlainRedis {
 public:
  static errors::Result<std::unique_ptr<PlainRedis>> Connect(const std::string& host, int port);

  // Sends one command and waits for its reply; an error reply is an error.
  errors::Result<redis::ReplyPtr> Command(std::span<const std::string_view> args);
  errors::Result<redis::ReplyPtr> Command(std::initializer_list<std::string_view> args) {
    return Command(std::span<const std::string_view>(args.begin(), args.size()));
  }

  errors::Result<long long> DBSize();
  errors::Error FlushAll();

 private:
  PlainRedis(redis::ContextPtr ctx, std::string addr) : ctx_(std::move(ctx)), addr_(std::move(addr)) {}

  redis::ContextPtr ctx_;
  std::string addr_;
  std::vector<const char*> argv_;
  std::vector<size_t> lens_;
};

}  // namespace bench_e2e
