/*
 * Turns the redis section into the client's security options, and warns from the same two flags
 * when a TLS connection would go unverified.
 */
#include "config/redis_security.h"

#include "logs/logs.h"

namespace config {

redis::Security RedisSecurity(const EntityRedis& section) {
  redis::Security security;
  security.username = section.Username;
  if (section.Tls.value_or(false)) {
    redis::TlsOptions tls;
    tls.ca_file = section.TlsCAFile;
    tls.cert_file = section.TlsCertFile;
    tls.key_file = section.TlsKeyFile;
    tls.server_name = section.TlsServerName;
    // The key switches verification off while the option switches it on, hence the negation: an
    // absent key gives verify = true.
    tls.verify = !section.TlsInsecureSkipVerify.value_or(false);
    security.tls = tls;
  }
  return security;
}

void WarnIfRedisUnverified(const EntityRedis& section) {
  if (section.Tls.value_or(false) && section.TlsInsecureSkipVerify.value_or(false)) {
    logs::Waringf("redis tls: the server's certificate is not verified (tls_insecure_skip_verify: true)");
  }
}

}  // namespace config
