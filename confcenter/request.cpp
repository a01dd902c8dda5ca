#include "confcenter/request.h"

namespace confcenter {

std::pair<std::string, errors::Error> httprequester::request(const std::string& url) {
  auto [response, err] = client.Get(url, abort);
  if (err) return {std::string(), err};
  return {std::move(response.body), {}};  // the client keeps only a 200 body
}

}  // namespace confcenter
