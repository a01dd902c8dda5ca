#include "testing/http/http_get.h"

#include <httplib.h>

namespace testsupport {

errors::Result<HttpReply> HttpRequest(const std::string& address, const std::string& path,
                                                const std::string& method, std::chrono::milliseconds timeout) {
  httplib::Client client("http://" + address);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  httplib::Result result = method == "HEAD" ? client.Head(path)
                           : method == "POST" ? client.Post(path)
                                              : client.Get(path);
  if (!result) {
    return {{}, errors::Error(errors::Kind::kUnavailable,
                              method + " http://" + address + path + ": " + httplib::to_string(result.error()))};
  }
  return {{result->status, result->body, result->get_header_value("Content-Type")}, errors::Error{}};
}

}  // namespace testsupport
