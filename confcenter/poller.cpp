/*
 * Runs the notification cycle, either on the caller's thread through preload or on the watcher's
 * through watchUpdates; both end in pumpUpdates. A cycle sends the stored ids, calls the handler
 * for each entry of the answer and stores the ids of those that worked, which shapes the next
 * request. Two stop sources keep the ways to end apart: stop_ ends the loop between cycles, abort_
 * cuts the request itself short.
 */
#include "confcenter/poller.h"

#include "platform/concurrent/stop.h"
#include "platform/http/escape.h"
#include "platform/textfmt/textfmt.h"

namespace confcenter {

// Members are initialised in the order of their declaration, so requester_ and notifications_ can
// read conf_ and abort_ declared above them. They must not read the parameter conf, which has been
// moved from by then.
longPoller::longPoller(Conf conf, std::chrono::milliseconds pollerInterval, notificationHandler handler,
                       std::chrono::milliseconds requestTimeout, pollOutcomeHandler outcome,
                       pollOutcomeHandler cycleEnd)
    : conf_(std::move(conf)),
      pollerInterval_(pollerInterval),
      requester_(requestTimeout, abort_.get_token(), accessKey{conf_.AppID, conf_.Secret}, conf_.CAFile),
      notifications_(conf_.NameSpaceNames),
      handler_(std::move(handler)),
      outcome_(std::move(outcome)),
      cycleEnd_(std::move(cycleEnd)) {}

longPoller::~longPoller() {
  // The thread is taken out under the lock but joined after it is released. stop_ is requested
  // before abort_, so that a request cut short is not followed by another cycle. The join must
  // come before the members go, as the watcher uses them.
  std::thread running;
  {
    std::lock_guard lock(watcherMu_);
    stop_.request_stop();
    running = std::move(watcher_);
  }
  abort_.request_stop();
  if (running.joinable()) running.join();
}

errors::Error longPoller::preload() { return pumpUpdates(); }

void longPoller::start() {
  std::lock_guard lock(watcherMu_);
  // The thread stays joinable after stop, since only the destructor takes it out, so a start after
  // a stop launches nothing.
  if (watcher_.joinable()) return;
  // A stop before the first start has already used up the old source; a fresh one lets the watcher
  // run.
  stop_ = std::stop_source();
  watcher_ = std::thread([this, token = stop_.get_token()] { watchUpdates(token); });
}

void longPoller::stop() {
  std::lock_guard lock(watcherMu_);
  stop_.request_stop();
}

void longPoller::watchUpdates(std::stop_token stop) {
  // The next cycle starts one interval after the previous one ended.
  while (!concurrent::SleepFor(stop, pollerInterval_)) {
    (void)pumpUpdates();  // a failed cycle is simply tried again
  }
}

errors::Result<std::vector<notification>> longPoller::poll() {
  const std::string url = notificationURL(conf_, notifications_.toString());
  auto [body, err] = requester_.request(url);
  if (err) return {{}, err};
  // An empty body, as a 304 gives, means that there is nothing to fetch. It is not valid JSON, so
  // it must not reach the parser.
  if (body.empty()) return {{}, {}};
  return parseNotifications(body);
}

errors::Error longPoller::pumpUpdates() {
  auto [list, err] = poll();
  // A request cut short because the poller goes away is no failure to report.
  if (outcome_ && !abort_.stop_requested()) outcome_(err);
  errors::Error result = err;
  // After a failed poll the list is empty, so no handler runs and the poll's error is the result.
  // If a fails and b works, b's id still moves on and the cycle returns a's error.
  for (const notification& n : list) {
    if (auto handler_err = handler_(n.NamespaceName)) {
      result = handler_err;  // a later failure replaces an earlier one
      continue;
    }
    notifications_.setNotificationID(n.NamespaceName, n.NotificationID);
  }
  if (cycleEnd_ && !abort_.stop_requested()) cycleEnd_(result);
  return result;
}

std::unique_ptr<poller> newLongPoller(const Conf& conf, std::chrono::milliseconds pollerInterval,
                                      notificationHandler handler, std::chrono::milliseconds requestTimeout,
                                      pollOutcomeHandler outcome, pollOutcomeHandler cycleEnd) {
  return std::make_unique<longPoller>(conf, pollerInterval, std::move(handler), requestTimeout,
                                      std::move(outcome), std::move(cycleEnd));
}

std::string notificationURL(const Conf& conf, std::string_view notifications) {
  return textfmt::Sprintf("%s/notifications/v2?appId=%s&cluster=%s&notifications=%s", ServiceBase(conf.IP),
                          http::QueryEscape(conf.AppID), http::QueryEscape(conf.Cluster),
                          http::QueryEscape(notifications));
}

}  // namespace confcenter
