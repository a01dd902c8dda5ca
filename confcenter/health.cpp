/*
 * Turns request outcomes into reports of change and keeps the summary that status copies out.
 * record compares each outcome with the kind held in failing_, under the lock, and calls the
 * handler after releasing it. cycleEnded touches only the time of the last good poll.
 */
#include "confcenter/health.h"

#include <optional>

#include "confcenter/request.h"

namespace confcenter {

void healthTracker::record(const std::string& request, const errors::Error& err) {
  std::optional<RequestHealth> report;
  {
    std::lock_guard lock(mu_);
    status_.any = true;
    auto it = failing_.find(request);
    if (!err) {
      if (it != failing_.end()) {
        failing_.erase(it);
        report = RequestHealth{request, {}, false};
      }
    } else if (it == failing_.end() || it->second != err.kind()) {
      failing_.insert_or_assign(request, err.kind());
      report = RequestHealth{request, err, isRefused(err)};
    }
    status_.last_ok = failing_.empty();
  }
  if (report && handler_) handler_(*report);  // outside the lock: the handler may log
}

void healthTracker::cycleEnded(const errors::Error& err) {
  // A failed cycle leaves the earlier time standing.
  if (err) return;
  std::lock_guard lock(mu_);
  status_.last_poll_ok = std::chrono::system_clock::now();
}

RequestStatus healthTracker::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

}  // namespace confcenter
