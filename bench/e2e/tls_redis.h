// --tls: the stack's Redis replaced by one with a certificate made here
// (for 127.0.0.1, signed by a CA of the run's own), listening on its TLS
// port only once it is up.
#pragma once

#include <memory>

#include "bench/e2e/redis_target.h"
#include "platform/errors/errors.h"
#include "testing/stack/stack.h"
#include "testing/tls/test_pki.h"

namespace bench_e2e {

class TlsRedis {
 public:
  static errors::Result<std::unique_ptr<TlsRedis>> Start(testsupport::Stack& stack);

  const RedisTarget& Target() const { return target_; }

 private:
  TlsRedis(std::unique_ptr<testsupport::TestPki> pki, RedisTarget target)
      : pki_(std::move(pki)), target_(std::move(target)) {}

  std::unique_ptr<testsupport::TestPki> pki_;  // holds the CA file
  RedisTarget target_;
};

}  // namespace bench_e2e
