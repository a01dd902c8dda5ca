#include "platform/http/redact.h"

#include "platform/textfmt/clip.h"
#include "platform/textfmt/textfmt.h"

namespace http {

std::string RedactURL(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  std::string shown(url.substr(0, start));
  shown.append(textfmt::kSecretMask);
  shown.append(url.substr(at));
  return shown;
}

std::string ShownURL(std::string_view url) { return textfmt::Clip(RedactURL(url)); }

}  // namespace http
