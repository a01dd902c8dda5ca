/*
 * Turns the TLS settings into one configured OpenSSL client context, or into an error that names
 * the setting at fault. The steps run in a fixed order: pairing check, context, protocol and mode,
 * CA, then certificate and key. Until the last line a smart pointer owns the context, so an early
 * return frees it.
 */
#include "pkg/redis/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <utility>

#include "pkg/redis/openssl_handles.h"
#include "pkg/redis/tls_errors.h"
#include "platform/textfmt/textfmt.h"

namespace redis {
namespace {

// The reason is taken first, which also empties the thread's error queue.
errors::Error FileError(std::string_view key, const std::string& path) {
  const std::string reason = TakeTlsReason();
  return textfmt::Errorf(errors::Kind::kInvalid, "redis: %s %s: %s", key, path, reason);
}

}  // namespace

errors::Result<std::shared_ptr<const TlsContext>> TlsContext::Create(const TlsOptions& options) {
  if (options.cert_file.empty() != options.key_file.empty()) {
    return {nullptr, errors::Error(errors::Kind::kInvalid, "redis: tls_cert_file and tls_key_file go together")};
  }
  // TakeTlsReason reports the oldest queued error, so a leftover from an earlier call would be
  // blamed for a failure here.
  ERR_clear_error();
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return {nullptr, textfmt::Errorf(errors::Kind::kFailed, "redis: tls: %s", TakeTlsReason())};
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // An end of the stream without close_notify reads as the server closing
  // it, as on a plain connection.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Transport::Write depends on both modes: SSL_write may return after part of the data, and a
  // retry may pass the same bytes from another address.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(ctx.get(), options.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  // The CA is loaded even with verify off, so an unreadable ca_file fails in that case too.
  if (!options.ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(ctx.get(), options.ca_file.c_str(), nullptr) != 1) {
      return {nullptr, FileError("tls_ca_file", options.ca_file)};
    }
  } else if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return {nullptr, textfmt::Errorf(errors::Kind::kInvalid, "redis: tls: the system's CA store: %s", TakeTlsReason())};
  }
  if (!options.cert_file.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), options.cert_file.c_str()) != 1) {
      return {nullptr, FileError("tls_cert_file", options.cert_file)};
    }
    // The key is loaded after the certificate because it is checked against it.
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), options.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
      return {nullptr, FileError("tls_key_file", options.key_file)};
    }
  }
  // The constructor is private, which rules out make_shared; release() hands ownership to the new
  // object.
  return {std::shared_ptr<const TlsContext>(new TlsContext(ctx.release(), options)), errors::Error{}};
}

TlsContext::~TlsContext() { SslCtxPtr(ctx_).reset(); }

}  // namespace redis
