// URLs as messages show them: the userinfo (a "user:password@" in front of
// the host) masked, so that a password in the service address never reaches
// a log line or an error text.
#pragma once

#include <string>
#include <string_view>

namespace http {

// "http://user:secret@host/x" gives "http://******@host/x", and a bare
// "user:secret@host:8080" gives "******@host:8080": everything after the
// scheme up to the last "@" is masked. Our URLs escape every "@" of their
// path and query, so the last one ends the userinfo; a text without "@"
// comes back unchanged.
std::string RedactURL(std::string_view url);

// RedactURL, then cut to textfmt::kClipBytes: the form of a URL in an error text.
std::string ShownURL(std::string_view url);

}  // namespace http
