// The client side of TLS to Redis: one context per settings, shared by every
// connection made with them (OpenSSL lets threads make sessions from one
// context at once).
#pragma once

#include <memory>
#include <string>

#include "platform/errors/errors.h"

struct ssl_ctx_st;

namespace redis {

struct TlsOptions {
  std::string ca_file;      // PEM CA certificates; empty: the system's store
  std::string cert_file;    // PEM client certificate (chain), sent when the server asks; with key_file
  std::string key_file;
  std::string server_name;  // the name the certificate must carry; empty: the host dialled
  bool verify = true;       // false: any certificate is taken

  friend bool operator==(const TlsOptions&, const TlsOptions&) = default;
};

class TlsContext {
 public:
  // Reads the CA and the client certificate and key. A file that cannot be
  // read, or a key that does not match its certificate, is kInvalid, naming
  // the setting and the file.
  static errors::Result<std::shared_ptr<const TlsContext>> Create(const TlsOptions& options);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  ssl_ctx_st* get() const { return ctx_; }
  const TlsOptions& options() const { return options_; }

 private:
  TlsContext(ssl_ctx_st* ctx, TlsOptions options) : ctx_(ctx), options_(std::move(options)) {}

  ssl_ctx_st* ctx_;  // owned; freed by the destructor
  TlsOptions options_;
};

}  // namespace redis
