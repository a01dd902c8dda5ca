// Signing of requests for services that refuse unsigned ones: every
// notification and fetch request carries
//   Timestamp: <milliseconds since the epoch>
//   Authorization: Apollo <appId>:<signature>
// where the signature is Base64 of HMAC-SHA1, keyed with the access-key
// secret, over the timestamp, a line feed and the request's path with its
// query string exactly as sent.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/http/client.h"

namespace confcenter {

// Base64 of HMAC-SHA1 of message, keyed with secret.
std::string signature(std::string_view secret, std::string_view message);

// The path and query of an absolute URL ("http://host:port/a?b" gives
// "/a?b"; "/" when the URL has no path).
std::string_view pathWithQuery(std::string_view url);

// The two headers that sign a GET of url at the time now.
http::Headers signedHeaders(const std::string& appID, std::string_view secret, std::string_view url,
                            std::chrono::system_clock::time_point now);

}  // namespace confcenter
