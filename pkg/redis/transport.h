// The byte stream under a Redis connection: a TCP socket, plain or with TLS
// over it, with the dial and read time-outs of the connection's options.
// Every failure is translated here, once, into errors::Kind, with texts that
// name the address: "redis <addr>: <reason>". Used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pkg/redis/openssl_handles.h"
#include "pkg/redis/options.h"
#include "pkg/redis/tls_context.h"
#include "platform/errors/errors.h"
#include "platform/handles/unique_fd.h"

namespace redis {

class Transport {
 public:
  // Connects to target within dial_timeout (kTimeout "i/o timeout" past
  // it; a refusal, an unreachable host or a failed name lookup kUnavailable
  // with the system's reason). With tls, then makes the TLS handshake within
  // dial_timeout again and checks the server's certificate against the CA and
  // the options' server name (the target's host when empty; an IP address
  // is matched against the certificate's IP names): a failure of the
  // handshake or of the check is kTls, "redis <addr>: tls: <reason>".
  // io_timeout then bounds each wait for the socket in Read and Write.
  static errors::Result<std::unique_ptr<Transport>> Dial(const HostPort& target, std::string_view addr,
                                                         std::chrono::milliseconds dial_timeout,
                                                         std::chrono::milliseconds io_timeout,
                                                         const TlsContext* tls);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Writes all of bytes. kTimeout when the socket takes nothing for the
  // read time-out, kUnavailable for an I/O error, kTls for a TLS failure.
  errors::Error Write(std::string_view bytes);
  // Reads what has come, at least one byte, into buf. kClosed "Server
  // closed the connection" at the end of the stream, kTimeout when nothing
  // came for the read time-out; otherwise as Write.
  errors::Result<std::size_t> Read(std::span<char> buf);

  // Nothing is waiting to be read and the server has not closed the stream:
  // a TLS record that carries no data (a session ticket) is taken and
  // counts as nothing. Never blocks.
  bool Idle() const;

  bool Secured() const { return ssl_ != nullptr; }

  struct Socket;  // the descriptor and the errno of its last call, shared with the TLS layer's I/O

 private:
  Transport(std::unique_ptr<Socket> socket, std::string addr, std::chrono::milliseconds io_timeout);
  errors::Error Handshake(const TlsContext& tls, const std::string& host, std::chrono::milliseconds dial_timeout);
  // After the handshake: the server's verdict on the client's certificate.
  errors::Error AwaitVerdict(std::chrono::steady_clock::time_point deadline);
  // Waits until the socket is ready for events; false on time-out.
  errors::Result<bool> Wait(short events, std::chrono::milliseconds timeout) const;
  errors::Error IoError(int saved_errno) const;
  errors::Error TlsError(int ssl_result, int saved_errno);

  std::unique_ptr<Socket> socket_;
  SslPtr ssl_;  // null on a plain connection
  std::string addr_;
  std::chrono::milliseconds io_timeout_;
};

}  // namespace redis
