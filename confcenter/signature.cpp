/*
 * Turns a time and a URL into the two headers of a signed GET. The milliseconds are made into text
 * once, and that same text opens the message and fills the Timestamp header, so the service can
 * rebuild the message. Nothing is kept between calls.
 */
#include "confcenter/signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <vector>

namespace confcenter {

std::string signature(std::string_view secret, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &digest_len) == nullptr) {
    return "";  // the service refuses the request, which is then reported
  }
  // Four characters per three bytes, and the terminating NUL.
  std::vector<unsigned char> text(4 * ((digest_len + 2) / 3) + 1);
  // The count returned leaves out the NUL: a 20-byte SHA-1 digest gets a 29-byte buffer and gives
  // 28 characters.
  const int n = EVP_EncodeBlock(text.data(), digest, static_cast<int>(digest_len));
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(n));
}

std::string_view pathWithQuery(std::string_view url) {
  const auto scheme = url.find("://");
  const auto host = scheme == std::string_view::npos ? 0 : scheme + 3;
  // Starting at the host skips the two slashes of the scheme, which would otherwise be taken for
  // the path.
  const auto slash = url.find('/', host);
  if (slash == std::string_view::npos) return "/";
  return url.substr(slash);
}

http::Headers signedHeaders(const std::string& appID, std::string_view secret, std::string_view url,
                            std::chrono::system_clock::time_point now) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::string timestamp = std::to_string(static_cast<std::int64_t>(millis));
  std::string message = timestamp;
  message += '\n';
  message += pathWithQuery(url);
  return {{"Timestamp", timestamp}, {"Authorization", "Apollo " + appID + ":" + signature(secret, message)}};
}

}  // namespace confcenter
