// Change notifications by long polling. The longPoller sends the ids it has
// seen for every namespace in one request; for each namespace the service
// reports it calls the handler (the client's fetch) and, only when that
// succeeds, remembers the namespace's new id. preload runs one cycle on the
// caller's thread; start launches the watcher thread, which runs a cycle
// one interval after the previous one ended until stop. With a secret in
// the settings, every request is signed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "confcenter/conf.h"
#include "confcenter/notification.h"
#include "confcenter/request.h"
#include "platform/errors/errors.h"

namespace confcenter {

// Called with a namespace name reported as changed; an error keeps the
// namespace's id, so that it is reported and fetched again.
using notificationHandler = std::function<errors::Error(const std::string&)>;

// Called with the outcome of every notification request (empty: it worked);
// as a cycle's end handler, with the outcome of the whole cycle (empty: the
// request and every fetch it led to worked).
using pollOutcomeHandler = std::function<void(const errors::Error&)>;

class poller {
 public:
  virtual ~poller() = default;
  virtual errors::Error preload() = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
};

class longPoller final : public poller {
 public:
  longPoller(Conf conf, std::chrono::milliseconds pollerInterval, notificationHandler handler,
             std::chrono::milliseconds requestTimeout = kNotificationTimeout, pollOutcomeHandler outcome = {},
             pollOutcomeHandler cycleEnd = {});
  // Stops the watcher, cuts a request in flight short and joins the thread.
  ~longPoller() override;
  longPoller(const longPoller&) = delete;
  longPoller& operator=(const longPoller&) = delete;

  // One cycle on the caller's thread.
  errors::Error preload() override;
  // Launches the watcher thread (once).
  void start() override;
  // The watcher ends at its next wait; a cycle under way runs to its end.
  void stop() override;

  // One notification request: the namespaces to fetch, in the response's order.
  errors::Result<std::vector<notification>> poll();
  // One cycle: poll, then the handler for each namespace reported.
  errors::Error pumpUpdates();

  const notificatonRepo& notifications() const { return notifications_; }

 private:
  void watchUpdates(std::stop_token stop);

  const Conf conf_;
  const std::chrono::milliseconds pollerInterval_;
  std::stop_source abort_;  // only for the destructor: cuts a request short
  httprequester requester_;
  notificatonRepo notifications_;
  notificationHandler handler_;
  pollOutcomeHandler outcome_;
  pollOutcomeHandler cycleEnd_;

  std::mutex watcherMu_;  // guards stop_ and watcher_
  std::stop_source stop_;
  std::thread watcher_;
};

std::unique_ptr<poller> newLongPoller(const Conf& conf, std::chrono::milliseconds pollerInterval,
                                      notificationHandler handler,
                                      std::chrono::milliseconds requestTimeout = kNotificationTimeout,
                                      pollOutcomeHandler outcome = {}, pollOutcomeHandler cycleEnd = {});

// "http://<IP>/notifications/v2?appId=..&cluster=..&notifications=..", the
// last three query-escaped.
std::string notificationURL(const Conf& conf, std::string_view notifications);

}  // namespace confcenter
