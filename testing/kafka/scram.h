// The server's side of one SCRAM exchange (RFC 5802; SHA-256 and SHA-512 as
// RFC 7677 and Kafka name them), for the tests' SASL front: it checks the
// client's proof of the password and proves itself in turn.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace testsupport {

enum class ScramHash { kSha256, kSha512 };

class ScramServer {
 public:
  // server_nonce is appended to the client's; salt is raw bytes.
  ScramServer(ScramHash hash, std::string username, std::string password, std::string server_nonce,
              std::string salt, int iterations = 4096);

  // client-first-message ("n,,n=user,r=…") → server-first-message; an
  // error for another user or a malformed message.
  errors::Result<std::string> First(std::string_view client_first);
  // client-final-message ("c=biws,r=…,p=…") → server-final-message
  // ("v=…"); an error when the proof is not that of the password.
  errors::Result<std::string> Final(std::string_view client_final);

 private:
  ScramHash hash_;
  std::string username_;
  std::string password_;
  std::string server_nonce_;
  std::string salt_;
  int iterations_;
  std::string client_first_bare_;
  std::string server_first_;
  std::string client_nonce_;
  std::string nonce_;  // the client's and the server's
};

std::string Base64(std::string_view bytes);
// Empty when text is not Base64.
std::string FromBase64(std::string_view text);

}  // namespace testsupport
