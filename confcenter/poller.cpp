#include "confcenter/poller.h"

#include "platform/concurrent/stop.h"
#include "platform/http/escape.h"
#include "platform/textfmt/textfmt.h"

namespace confcenter {

longPoller::longPoller(Conf conf, std::chrono::milliseconds pollerInterval, notificationHandler handler,
                       std::chrono::milliseconds requestTimeout, pollOutcomeHandler outcome)
    : conf(std::move(conf)),
      pollerInterval(pollerInterval),
      requester(requestTimeout, abort_.get_token(), accessKey{this->conf.AppID, this->conf.Secret}),
      notifications_(this->conf.NameSpaceNames),
      handler(std::move(handler)),
      outcome_(std::move(outcome)) {}

longPoller::~longPoller() {
  std::thread running;
  {
    std::lock_guard lock(mu_);
    ctx.request_stop();
    running = std::move(watcher);
  }
  abort_.request_stop();
  if (running.joinable()) running.join();
}

errors::Error longPoller::preload() { return pumpUpdates(); }

void longPoller::start() {
  std::lock_guard lock(mu_);
  if (watcher.joinable()) return;
  ctx = std::stop_source();
  watcher = std::thread([this, token = ctx.get_token()] { watchUpdates(token); });
}

void longPoller::stop() {
  std::lock_guard lock(mu_);
  ctx.request_stop();
}

void longPoller::watchUpdates(std::stop_token ctx) {
  // The next cycle starts one interval after the previous one ended.
  while (!concurrent::SleepFor(ctx, pollerInterval)) {
    (void)pumpUpdates();  // a failed cycle is simply tried again
  }
}

std::pair<std::vector<notification>, errors::Error> longPoller::poll() {
  const std::string url = notificationURL(conf, notifications_.toString());
  auto [body, err] = requester.request(url);
  if (err) return {{}, err};
  if (body.empty()) return {{}, {}};
  return parseNotifications(body);
}

errors::Error longPoller::pumpUpdates() {
  auto [list, err] = poll();
  // A request cut short because the poller goes away is no failure to report.
  if (outcome_ && !abort_.stop_requested()) outcome_(err);
  if (err) return err;
  errors::Error result;
  for (const notification& n : list) {
    if (auto handler_err = handler(n.NamespaceName)) {
      result = handler_err;  // a later failure replaces an earlier one
      continue;
    }
    notifications_.setNotificationID(n.NamespaceName, n.NotificationID);
  }
  return result;
}

std::unique_ptr<poller> newLongPoller(const Conf& conf, std::chrono::milliseconds pollerInterval,
                                      notificationHandler handler, std::chrono::milliseconds requestTimeout,
                                      pollOutcomeHandler outcome) {
  return std::make_unique<longPoller>(conf, pollerInterval, std::move(handler), requestTimeout,
                                      std::move(outcome));
}

std::string notificationURL(const Conf& conf, std::string_view notifications) {
  return textfmt::Sprintf("http://%s/notifications/v2?appId=%s&cluster=%s&notifications=%s", conf.IP,
                          http::QueryEscape(conf.AppID), http::QueryEscape(conf.Cluster),
                          http::QueryEscape(notifications));
}

}  // namespace confcenter
