// The HTTP requester of the client: a GET that gives the body of a 200
// answer, and no body (and no error) for any other status but two: 401, the
// service refusing the request (kReply, see isRefused), and a 5xx, the
// service failing to answer (kNotReady); both are errors, so that nothing
// moves on. With an access key, every request is signed (signature.h).
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/http/client.h"

namespace confcenter {

inline constexpr std::chrono::milliseconds kNotificationTimeout = std::chrono::seconds(90);
inline constexpr std::chrono::milliseconds kFetchTimeout = std::chrono::seconds(2);

// What signs the requests: the app id and the access-key secret; an empty
// secret leaves them unsigned.
struct accessKey {
  std::string appID;
  std::string secret;
};

// Whether err is the service's refusal (status 401): the secret is missing
// or wrong.
bool isRefused(const errors::Error& err);

class requester {
 public:
  virtual ~requester() = default;
  // The body of a 200 answer; empty for any other status; the error of the
  // transport (the time-out included), of a refusal or of a 5xx answer.
  virtual errors::Result<std::string> request(const std::string& url) = 0;
};

class httprequester final : public requester {
 public:
  // abort ends a request in flight when its owner goes away; caFile: see Conf.
  explicit httprequester(std::chrono::milliseconds timeout, std::stop_token abort = {}, accessKey key = {},
                         std::string caFile = {})
      : client_(timeout, http::kDefaultMaxBody, std::move(caFile)), abort_(std::move(abort)), key_(std::move(key)) {}
  errors::Result<std::string> request(const std::string& url) override;

 private:
  http::Client client_;
  std::stop_token abort_;
  const accessKey key_;
};

}  // namespace confcenter
