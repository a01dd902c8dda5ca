#include "confcenter/health.h"

#include <optional>

#include "confcenter/request.h"

namespace confcenter {

void healthTracker::record(const std::string& request, const errors::Error& err) {
  if (!handler_) return;
  std::optional<RequestHealth> report;
  {
    std::lock_guard lock(mu_);
    auto it = failing_.find(request);
    if (!err) {
      if (it == failing_.end()) return;
      failing_.erase(it);
      report = RequestHealth{request, {}, false};
    } else {
      if (it != failing_.end() && it->second == err.kind()) return;
      failing_.insert_or_assign(request, err.kind());
      report = RequestHealth{request, err, isRefused(err)};
    }
  }
  handler_(*report);  // outside the lock: the handler may log
}

}  // namespace confcenter
