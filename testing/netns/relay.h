// A TCP relay (socat) that runs in a namespace: every connection to its
// listening address is passed on to a target address, optionally with TLS
// terminated at the listening end.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "testing/process/process.h"

namespace testsupport {

// The certificate (PEM, its chain) and key a TLS endpoint shows; empty: plain TCP.
struct TlsEndpoint {
  std::string cert_file;
  std::string key_file;
  std::string client_ca_file = {};  // given: a client certificate this authority signed is required
  bool Enabled() const { return !cert_file.empty(); }
};

class Relay {
 public:
  // Listens on listen_host:listen_port inside the namespace netns and passes
  // to target ("host:port"); returns once it listens.
  static errors::Result<std::unique_ptr<Relay>> Start(const std::string& netns, const std::string& listen_host,
                                                      int listen_port, const std::string& target,
                                                      const TlsEndpoint& tls = {});

  ~Relay();  // ends it and every connection it serves
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  const Process& Proc() const { return *process_; }
  int Port() const { return port_; }
  // The connections it has accepted so far.
  std::size_t Connections() const;

 private:
  Relay(std::unique_ptr<Process> process, int port) : process_(std::move(process)), port_(port) {}
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

}  // namespace testsupport
