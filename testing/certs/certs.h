// Certificates for TLS tests, made with the openssl command in a directory
// of their own: an authority, a server certificate it signed that names
// 127.0.0.1 only (so "localhost" is a wrong name for it), a client
// certificate, and a second authority that signed neither. Each key lies
// beside its certificate, unencrypted; all stay valid for two days.
//
//   auto [certs, err] = testsupport::Certificates::Make();
//   ASSERT_FALSE(err) << err.Text();
//   server --tls-cert-file certs->ServerCert() --tls-key-file certs->ServerKey() ...
#pragma once

#include <memory>
#include <string>

#include "platform/errors/errors.h"
#include "testing/tempdir/temp_dir.h"

namespace testsupport {

class Certificates {
 public:
  static errors::Result<std::unique_ptr<Certificates>> Make();

  std::string CA() const { return File("ca.pem"); }
  std::string OtherCA() const { return File("other-ca.pem"); }
  std::string ServerCert() const { return File("server.pem"); }
  std::string ServerKey() const { return File("server-key.pem"); }
  std::string ClientCert() const { return File("client.pem"); }
  std::string ClientKey() const { return File("client-key.pem"); }

  const TempDir& Dir() const { return dir_; }

 private:
  Certificates() = default;
  std::string File(const char* name) const { return (dir_ / name).string(); }

  TempDir dir_{"tm-certs"};
};

}  // namespace testsupport
