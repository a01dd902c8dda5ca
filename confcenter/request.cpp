#include "confcenter/request.h"

#include <string_view>

#include "confcenter/signature.h"
#include "platform/http/redact.h"
#include "platform/textfmt/textfmt.h"

namespace confcenter {
namespace {

std::string_view ReasonPhrase(long status) {
  switch (status) {
    case 500: return " Internal Server Error";
    case 502: return " Bad Gateway";
    case 503: return " Service Unavailable";
    case 504: return " Gateway Timeout";
    default: return "";
  }
}

}  // namespace

// The service answers 401 to a request without a valid signature; no other
// part of the client yields kReply.
bool isRefused(const errors::Error& err) { return err.kind() == errors::Kind::kReply; }

errors::Result<std::string> httprequester::request(const std::string& url) {
  http::Headers headers;
  if (!key_.secret.empty()) headers = signedHeaders(key_.appID, key_.secret, url, std::chrono::system_clock::now());
  auto [response, err] = client_.Get(url, headers, abort_);
  if (err) return {std::string(), err};
  if (response.status == 401) {
    return {std::string(), textfmt::Errorf(errors::Kind::kReply, "GET %s: status 401 Unauthorized", http::ShownURL(url))};
  }
  if (response.status >= 500 && response.status <= 599) {
    return {std::string(), textfmt::Errorf(errors::Kind::kNotReady, "GET %s: status %d%s", http::ShownURL(url),
                                           response.status, ReasonPhrase(response.status))};
  }
  return {std::move(response.body), {}};  // the client keeps only a 200 body
}

}  // namespace confcenter
