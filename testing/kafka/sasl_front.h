// A SASL front for librdkafka's mock broker, which has no SASL listener: it
// listens on a loopback port of its own, answers the SASL requests of each
// connection itself (ApiVersions is passed to the broker and its reply gains
// SaslHandshake and SaslAuthenticate; PLAIN, SCRAM-SHA-256 and SCRAM-SHA-512
// are checked against one user), and once a connection has authenticated,
// passes its bytes to the broker and back unchanged. A refused connection
// gets SASL_AUTHENTICATION_FAILED and is closed, as a broker does.
//
//   auto [front, err] = testsupport::SaslFront::Start({.backend = mock.Bootstraps(),
//       .mechanism = "SCRAM-SHA-512", .username = "tm", .password = "pw"});
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/handles/unique_fd.h"

namespace testsupport {

struct SaslFrontOptions {
  std::string backend;    // "127.0.0.1:port" of the broker
  std::string mechanism;  // PLAIN, SCRAM-SHA-256 or SCRAM-SHA-512
  std::string username;
  std::string password;
};

class SaslFront {
 public:
  static errors::Result<std::unique_ptr<SaslFront>> Start(SaslFrontOptions options);
  ~SaslFront();  // closes the listener and every connection
  SaslFront(const SaslFront&) = delete;
  SaslFront& operator=(const SaslFront&) = delete;

  int Port() const { return port_; }  // on 127.0.0.1
  // Connections that authenticated, and that were refused.
  std::size_t Authenticated() const { return authenticated_; }
  std::size_t Refused() const { return refused_; }

 private:
  explicit SaslFront(SaslFrontOptions options) : options_(std::move(options)) {}
  void Accept();
  void Serve(handles::UniqueFd client);

  const SaslFrontOptions options_;
  handles::UniqueFd listener_;
  handles::UniqueFd stop_read_;  // readable once the front stops
  handles::UniqueFd stop_write_;
  int port_ = 0;
  std::atomic<std::size_t> authenticated_{0};
  std::atomic<std::size_t> refused_{0};
  std::mutex mu_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace testsupport
