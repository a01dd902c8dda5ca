// A plain HTTP request from tests to a server on loopback, whatever the
// status: the body of a 503 matters as much as that of a 200.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "platform/errors/errors.h"

namespace testsupport {

struct HttpReply {
  int status = 0;
  std::string body;
  std::string content_type;
};

// address is "host:port"; method is GET, HEAD or POST (empty body).
errors::Result<HttpReply> HttpRequest(const std::string& address, const std::string& path,
                                                const std::string& method = "GET",
                                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace testsupport
