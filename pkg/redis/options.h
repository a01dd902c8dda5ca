// Settings of a pooled Redis client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/redis/tls_context.h"
#include "platform/errors/errors.h"

namespace redis {

inline constexpr int kDefaultPoolSize = 10;
inline constexpr std::chrono::milliseconds kDefaultDialTimeout = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds kDefaultReadTimeout = std::chrono::seconds(3);
inline constexpr std::chrono::milliseconds kDefaultMapRefreshInterval{100};

struct Options {
  std::string addr;      // "host:port", "[v6]:port"; not used for a cluster
  std::vector<std::string> cluster;  // seed nodes of a Redis Cluster; empty: the one server at addr
  std::string password;  // AUTH on every new connection when not empty
  std::string username;  // an ACL user: AUTH username password when not empty
  std::optional<TlsOptions> tls;  // TLS to every server when set; the plain port otherwise
  // Made from tls once by the client and shared by the connections of its
  // pools; not a setting.
  std::shared_ptr<const TlsContext> tls_context;
  std::int64_t db = 0;   // SELECT on every new connection when not 0
  int pool_size = 0;                            // <= 0: kDefaultPoolSize
  std::chrono::milliseconds dial_timeout{0};    // <= 0: kDefaultDialTimeout
  std::chrono::milliseconds read_timeout{0};    // <= 0: kDefaultReadTimeout; also bounds writes
  std::chrono::milliseconds pool_wait{0};       // wait for a free connection; <= 0: read timeout + 1 s
  // A cluster client's least time between two reads of its slot map after
  // redirections or failures; < 0: kDefaultMapRefreshInterval, 0: none.
  std::chrono::milliseconds map_refresh_interval{-1};

  // The same options with every unset value replaced by its default.
  Options WithDefaults() const;
};

struct HostPort {
  std::string host;
  int port = 0;
};

// Splits "host:port" (IPv6 hosts in brackets); a missing or bad port is kInvalid.
errors::Result<HostPort> SplitAddress(std::string_view addr);

// "host:port", with an IPv6 host in brackets.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace redis
