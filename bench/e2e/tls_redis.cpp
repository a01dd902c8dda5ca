/*
 * Brings up the stack's Redis with a TLS port as its only way in and returns the target to reach
 * it. The order matters: the certificate and port go into the server's arguments, the restart
 * needs the plain port, and only then is that port closed. Two trial connections then check the
 * outcome.
 */
#include "bench/e2e/tls_redis.h"

#include "platform/textfmt/textfmt.h"
#include "testing/net/ports.h"
#include "testing/redis/tls_args.h"

namespace bench_e2e {

errors::Result<std::unique_ptr<TlsRedis>> TlsRedis::Start(testsupport::Stack& stack) {
  auto [pki, err] = testsupport::TestPki::Create("bench_e2e CA");
  if (err) return {nullptr, err};
  testsupport::CertRequest request;
  request.name = "redis";
  // Clients connect to the address and not to a name, so the certificate must carry the address.
  request.ip_names = {"127.0.0.1"};
  auto [cert, ierr] = pki->Issue(request);
  if (ierr) return {nullptr, ierr};
  RedisTarget target;
  target.port = testsupport::FreeLoopbackPort();
  target.ca_file = pki->CaFile();
  testsupport::RedisServerOptions options;
  options.extra_args = testsupport::TlsServerArgs(target.port, cert, pki->CaFile());
  if (auto start_err = stack.RestartRedisWith(options)) return {nullptr, start_err};
  // The fixture checks the server on its plain port; then only TLS is left.
  if (auto [reply, cerr] = stack.Redis().Command({"CONFIG", "SET", "port", "0"}); cerr) {
    return {nullptr, textfmt::Errorf(errors::Kind::kFailed, "closing the plain port: %v", cerr)};
  }
  auto [conn, tls_err] = target.Connect();
  if (tls_err) return {nullptr, tls_err};
  // Here a successful connection is the failure: it would mean that runs could still go around
  // TLS.
  if (auto [plain, perr] = PlainRedis::Connect("127.0.0.1", stack.Redis().Port()); !perr) {
    return {nullptr, errors::New("the plain port still answers after CONFIG SET port 0")};
  }
  return {std::unique_ptr<TlsRedis>(new TlsRedis(std::move(pki), std::move(target))), errors::Error{}};
}

}  // namespace bench_e2e
