// Certificates made by a test: a CA of its own and the certificates it
// issues, written as PEM files into a directory of the PKI's own.
//
//   auto [pki, err] = testsupport::TestPki::Create();
//   auto [server, ierr] = pki->Issue({"server", {"localhost"}, {"127.0.0.1"}});
//   // server.cert, server.key, pki->CaFile()
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "testing/tempdir/temp_dir.h"

namespace testsupport {

struct CertRequest {
  std::string name;                    // the subject's common name and the files' base name
  std::vector<std::string> dns_names;  // subjectAltName DNS entries
  std::vector<std::string> ip_names;   // subjectAltName IP entries
  // Valid from now + not_before to now + not_after: an expired certificate
  // has both in the past.
  std::chrono::seconds not_before{-3600};
  std::chrono::seconds not_after{std::chrono::hours(24)};
};

struct CertFiles {
  std::string cert;  // PEM certificate
  std::string key;   // PEM private key, no passphrase
};

class TestPki {
 public:
  // A fresh CA (an EC P-256 key, self-signed) named ca_name.
  static errors::Result<std::unique_ptr<TestPki>> Create(const std::string& ca_name = "tablemates test CA");
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::string& CaFile() const { return ca_.cert; }
  const std::string& Dir() const { return dir_; }
  // A certificate for server and client use, signed by this CA.
  errors::Result<CertFiles> Issue(const CertRequest& request) const;

 private:
  struct Keys;
  TestPki(std::unique_ptr<Keys> keys, TempDir temp);

  std::unique_ptr<Keys> keys_;
  TempDir temp_;
  std::string dir_;
  CertFiles ca_;
};

}  // namespace testsupport
