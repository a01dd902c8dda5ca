#include "confcenter/request.h"

#include "confcenter/signature.h"
#include "platform/http/redact.h"
#include "platform/textfmt/textfmt.h"

namespace confcenter {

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
  return {std::move(response.body), {}};  // the client keeps only a 200 body
}

}  // namespace confcenter
