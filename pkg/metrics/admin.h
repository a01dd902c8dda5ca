// The admin listener: GET /metrics (Prometheus text format), /healthz and
// /readyz on one loopback or interface address, off unless asked for.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"

namespace metrics {

// The environment variable that turns the listener on.
inline constexpr char kAdminAddrVariable[] = "TABLEMATES_ADMIN_ADDR";

struct AdminOptions {
  std::string address;  // host:port, checked by CheckAddress
  std::string version;  // the version label of tablemates_build_info
};

// Accepts "host:port" with an IPv4 address or a host name and a port in
// 1..65535.
errors::Error CheckAddress(std::string_view address);

class AdminServer {
 public:
  // Listens on options.address and turns counting on. kInvalid for an
  // address CheckAddress refuses, kFailed when it cannot be bound; the
  // error text names the address either way.
  [[nodiscard]] static std::pair<std::unique_ptr<AdminServer>, errors::Error> Start(const AdminOptions& options);

  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  const std::string& Address() const;

 private:
  struct Impl;
  explicit AdminServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace metrics
