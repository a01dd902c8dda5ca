// The health of the client's requests. The client never logs; it tells its
// owner once when a request starts failing and once when it works again, so
// that a request failing the same way every cycle is neither silent nor
// repeated.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/errors/errors.h"

namespace confcenter {

struct RequestHealth {
  std::string request;    // "notifications", or "fetch of <namespace>"
  errors::Error failure;  // empty: the request works again
  bool refused = false;   // the service answered 401: the secret is missing or wrong
};

using HealthHandler = std::function<void(const RequestHealth&)>;

// How the requests stand, for the admin listener.
struct RequestStatus {
  bool any = false;  // a request has ended
  // No request is failing: the latest try of each (the notification request,
  // the fetch of every namespace the service reported) worked. A fetch that
  // fails is tried again until it works, so this stays false for the whole
  // of a failing spell, between the cycles too.
  bool last_ok = false;
  // When the latest poll that worked ended: the notification request and
  // every fetch it led to.
  std::optional<std::chrono::system_clock::time_point> last_poll_ok;
};

class healthTracker {
 public:
  explicit healthTracker(HealthHandler handler = {}) : handler_(std::move(handler)) {}

  // Records the outcome of one request (err empty: it worked). Reports a
  // failure when the request worked before or failed with another kind of
  // error, and a recovery when it failed before; a repeat is silent.
  void record(const std::string& request, const errors::Error& err);

  // Records the outcome of one whole poll (err empty: it worked).
  void cycleEnded(const errors::Error& err);

  RequestStatus status() const;

 private:
  const HealthHandler handler_;
  mutable std::mutex mu_;  // guards failing_ and status_
  std::map<std::string, errors::Kind> failing_;  // the requests failing now, by their error's kind
  RequestStatus status_;
};

}  // namespace confcenter
