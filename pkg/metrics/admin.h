// The admin listener: GET /metrics (Prometheus text format), /healthz and
// /readyz on one loopback or interface address, off unless asked for.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/metrics/metrics.h"
#include "pkg/metrics/sources.h"
#include "platform/errors/errors.h"

namespace metrics {

// The environment variable that turns the listener on.
inline constexpr char kAdminAddrVariable[] = "TABLEMATES_ADMIN_ADDR";

// Threads that serve requests: each holds one connection from its first
// byte to the end of the reply, so this many connections that send nothing
// are what it takes to keep a probe waiting.
inline constexpr int kAdminThreads = 48;
// How long a connection may take to send its request, and to take each part
// of the reply, before it is dropped.
inline constexpr std::chrono::milliseconds kAdminRequestTimeout{2000};

struct AdminOptions {
  std::string address;  // host:port, checked by CheckAddress
  std::string version;  // the version label of tablemates_build_info
  std::chrono::milliseconds request_timeout = kAdminRequestTimeout;
  std::string revision = "unknown";  // its revision label
};

// Accepts "host:port" with a port in 1..65535 and, as host, a dotted quad
// (four numbers 0..255, read without a resolver) or a host name; refuses
// the other numeric forms a resolver would read ("127.1", "0x7f.0.0.1").
errors::Error CheckAddress(std::string_view address);

class AdminServer {
 public:
  // Listens on options.address (a name resolved once, to its first IPv4
  // address), serves what registry holds and what sources write, and turns
  // the registry's counting on; both must outlive the server. kInvalid for an address CheckAddress
  // refuses; otherwise "admin listener on <address>: <why>": cannot resolve
  // (kUnavailable while the resolver cannot answer), address in use, cannot
  // assign requested address ... (kFailed).
  static errors::Result<std::unique_ptr<AdminServer>> Start(const AdminOptions& options, Registry& registry,
                                                            const Sources& sources);

  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // The address listened on: "a.b.c.d:port".
  const std::string& Address() const;

 private:
  struct Impl;
  explicit AdminServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace metrics
