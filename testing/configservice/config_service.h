// The fake configuration service of the tests: the in-memory service of
// devservices/configserver, with what tests need on top.
//
//   auto [service, err] = testsupport::ConfigService::Start();
//   service->Release("application", {{"key", "value"}});
//   conf.IP = service->Address();
//
// Every request is recorded. The service can be told to hold notification
// requests without ever answering, and to answer either endpoint with a
// fixed status and body (a body that is not JSON, a namespace name of its
// own, a 500, ...).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "devservices/configserver/config_server.h"
#include "platform/errors/errors.h"

namespace testsupport {

using ConfigServiceOptions = configserver::Options;

struct RecordedRequest : configserver::Request {
  bool refused = false;  // answered 401
  std::string Param(const std::string& key) const;
};

class ConfigService : private configserver::Hooks {
 public:
  enum class NotificationMode {
    kNormal,
    kNeverAnswer,  // hold every request until the mode changes or the service stops
  };

  static errors::Result<std::unique_ptr<ConfigService>> Start(ConfigServiceOptions options = {});
  ~ConfigService() override;
  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  // "host:port", to put right behind "http://".
  const std::string& Address() const { return server_->Address(); }

  // Publishes a release of ns with these pairs: a new release key and a
  // notification id past every earlier one; held requests are answered.
  // Returns the release key.
  std::string Release(const std::string& ns, std::map<std::string, std::string> configurations) {
    return server_->Release(ns, std::move(configurations));
  }
  // The current release of ns, if any.
  std::optional<std::map<std::string, std::string>> Configurations(const std::string& ns) const {
    return server_->Configurations(ns);
  }
  std::string ReleaseKey(const std::string& ns) const { return server_->ReleaseKey(ns); }
  std::int64_t NotificationId(const std::string& ns) const { return server_->NotificationId(ns); }  // 0 when unknown

  void SetHold(std::chrono::milliseconds hold) { server_->SetHold(hold); }
  // The secret requests must be signed with from now on ("" accepts all).
  void SetSecret(std::string secret) { server_->SetSecret(std::move(secret)); }
  void SetNotificationMode(NotificationMode mode);
  // Also report namespaces the request did not name (as if the client had
  // sent them with -1).
  void SetReportUnsent(bool on);
  // Answers fetches of ns with this status and body instead of its release;
  // count < 0: until cleared.
  void OverrideFetch(const std::string& ns, int status, std::string body, int count = -1);
  // Answers notification requests with this status and body; count as above.
  void OverrideNotifications(int status, std::string body, int count = -1);
  void ClearOverrides();

  std::vector<RecordedRequest> Requests() const;
  // The requests whose path starts with prefix.
  std::vector<RecordedRequest> Requests(std::string_view prefix) const;
  void ClearRequests();
  // Waits until at least n requests whose path starts with prefix arrived.
  bool WaitForRequests(std::string_view prefix, std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Override {
    int status = 200;
    std::string body;
    int count = -1;
  };

  ConfigService() = default;
  void Seen(const configserver::Request& request, bool refused) override;
  std::optional<configserver::Reply> AnswerNotifications() override;
  std::optional<configserver::Reply> AnswerFetch(const std::string& ns) override;
  bool ReportUnsent() const override { return report_unsent_; }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // mode changes, new requests, stop
  std::map<std::string, Override> overrides_;
  std::optional<Override> notification_override_;
  std::vector<RecordedRequest> requests_;
  NotificationMode mode_ = NotificationMode::kNormal;
  std::atomic<bool> report_unsent_ = false;
  bool stopping_ = false;
  // Declared last so that it stops first, while the hooks it calls are whole.
  std::unique_ptr<configserver::Server> server_;
};

}  // namespace testsupport
