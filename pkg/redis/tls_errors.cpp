/*
 * Turns the oldest error in the thread's OpenSSL queue into text and empties the queue, so one
 * failure cannot colour the report of the next.
 */
#include "pkg/redis/tls_errors.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace redis {

std::string TakeTlsReason(const ssl_st* ssl) {
  const unsigned long code = ERR_peek_error();  // the first: the cause
  ERR_clear_error();
  std::string reason;
  if (const char* text = code != 0 ? ERR_reason_error_string(code) : nullptr; text != nullptr) {
    reason = text;
  } else {
    reason = "unknown error";
  }
  // The general reason only says that verification failed; the session keeps the specific cause.
  if (ssl != nullptr && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      reason += ": ";
      reason += X509_verify_cert_error_string(verify);
    }
  }
  return reason;
}

}  // namespace redis
