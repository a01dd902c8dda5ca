// A small HTTP GET client over libcurl with a whole-request time-out.
//
//   http::Client client(std::chrono::seconds(2));
//   auto [response, err] = client.Get("http://127.0.0.1:8080/x");
//
// The time-out covers the whole exchange: connecting, sending, waiting and
// reading the body. Only a body answered with status 200 is kept; other
// statuses are read to their end and dropped. A kept body larger than the
// client's limit fails the request. An https peer is verified (see the
// constructor). Redirects are followed (at most 10, http and https only;
// from an https URL, https only). Request headers are only those the caller
// passes, beside libcurl's own. The path and query go out exactly as written in the
// URL (no dot-segment squashing), so a signature over them holds.
//
// Errors: kTimeout when the time-out passed, kUnavailable when the peer
// could not be reached or the connection broke, kClosed when the peer
// closed without answering, kProtocol for an answer we cannot use (too
// large, too many redirects), kInvalid for a URL libcurl refuses or a
// header that holds a line break, kState
// when the caller's stop token cut the request short. Error texts begin
// "GET <url>: ", the URL as ShownURL gives it (userinfo masked, cut at 4 KiB).
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"

namespace http {

inline constexpr std::size_t kDefaultMaxBody = std::size_t{16} << 20;  // 16 MiB

// Request headers: name and value, sent in this order.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  std::string body;  // only for status 200
};

class Client {
 public:
  // An https peer's certificate is always verified, and must name the host
  // of the URL; ca_file (PEM) holds the authorities it is checked against,
  // empty: the system's.
  explicit Client(std::chrono::milliseconds timeout, std::size_t max_body = kDefaultMaxBody, std::string ca_file = {})
      : timeout_(timeout), max_body_(max_body), ca_file_(std::move(ca_file)) {}

  std::chrono::milliseconds timeout() const { return timeout_; }

  // Sends a GET; safe to call from several threads at once. A stop request
  // on abort ends a request in flight at once (kState).
  errors::Result<Response> Get(const std::string& url, std::stop_token abort = {}) const {
    return Get(url, Headers{}, std::move(abort));
  }
  // The same with these request headers.
  errors::Result<Response> Get(const std::string& url, const Headers& headers,
                                         std::stop_token abort = {}) const;

 private:
  std::chrono::milliseconds timeout_;
  std::size_t max_body_;
  std::string ca_file_;
};

}  // namespace http
