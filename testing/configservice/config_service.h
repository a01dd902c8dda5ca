// A small fake of the configuration service for tests and local
// development, serving its two endpoints from memory on a loopback port, in
// threads of the calling process:
//
//   GET /notifications/v2?appId=..&cluster=..&notifications=[{"namespaceName":..,"notificationId":..}]
//     200 and a JSON list of {namespaceName, notificationId} for the
//     namespaces named whose id moved past the one sent; otherwise the
//     request is held (up to the hold time) until a release, then 304.
//   GET /configs/{appId}/{cluster}/{namespace}?releaseKey=..&ip=..
//     200 and {"appId","cluster","namespaceName","configurations","releaseKey"};
//     304 when releaseKey is the current one; 404 for an unknown namespace.
//
//   auto [service, err] = testsupport::ConfigService::Start();
//   service->Release("application", {{"key", "value"}});
//   conf.IP = service->Address();
//
// With a secret, every request must be signed with it (Timestamp within a
// minute of now, Authorization "Apollo <appId>:<Base64 HMAC-SHA1 of the
// timestamp, a line feed and the path with its query as sent>"); others get
// 401.
//
// Every request is recorded. The service can be told to hold notification
// requests without ever answering, and to answer either endpoint with a
// fixed status and body (a body that is not JSON, a namespace name of its
// own, a 500, ...).
#pragma once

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

#include "platform/errors/errors.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace testsupport {

struct ConfigServiceOptions {
  std::string host = "127.0.0.1";
  int port = 0;         // 0: a free port
  std::string app_id;   // when not empty, requests for another app id get 404
  std::string cluster;  // when not empty, requests for another cluster get 404
  // How long a notification request with nothing to report waits for a
  // release before it is answered with 304.
  std::chrono::milliseconds hold{0};
  std::string secret;  // when not empty, unsigned or wrongly signed requests get 401
};

struct RecordedRequest {
  std::string path;                           // percent-decoded path
  std::string target;                         // path and query as sent
  std::string timestamp, authorization;       // the signing headers, if any
  bool refused = false;                       // answered 401
  std::multimap<std::string, std::string> params;  // decoded query parameters
  std::string Param(const std::string& key) const;
};

class ConfigService {
 public:
  enum class NotificationMode {
    kNormal,
    kNeverAnswer,  // hold every request until the mode changes or the service stops
  };

  static std::pair<std::unique_ptr<ConfigService>, errors::Error> Start(ConfigServiceOptions options = {});
  ~ConfigService();
  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  // "host:port", to put right behind "http://".
  const std::string& Address() const { return address_; }

  // Publishes a release of ns with these pairs: a new release key and a
  // notification id past every earlier one; held requests are answered.
  // Returns the release key.
  std::string Release(const std::string& ns, std::map<std::string, std::string> configurations);
  // The current release of ns, if any.
  std::optional<std::map<std::string, std::string>> Configurations(const std::string& ns) const;
  std::string ReleaseKey(const std::string& ns) const;
  std::int64_t NotificationId(const std::string& ns) const;  // 0 when unknown

  void SetHold(std::chrono::milliseconds hold);
  // The secret requests must be signed with from now on ("" accepts all).
  void SetSecret(std::string secret);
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
  struct Namespace {
    std::map<std::string, std::string> configurations;
    std::string release_key;
    std::int64_t notification_id = 0;
  };
  struct Override {
    int status = 200;
    std::string body;
    int count = -1;
  };

  explicit ConfigService(ConfigServiceOptions options);
  // Records req; false (and 401 in res) when its signature does not hold.
  bool Admit(const httplib::Request& req, httplib::Response& res);
  void HandleNotifications(const httplib::Request& req, httplib::Response& res);
  void HandleConfigs(const httplib::Request& req, httplib::Response& res);
  // The namespaces to report for the ids sent; under mu_.
  std::vector<std::pair<std::string, std::int64_t>> ChangedLocked(
      const std::map<std::string, std::int64_t>& sent) const;

  const ConfigServiceOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string address_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // releases, mode changes, new requests, stop
  std::map<std::string, Namespace> namespaces_;
  std::map<std::string, Override> overrides_;
  std::optional<Override> notification_override_;
  std::vector<RecordedRequest> requests_;
  std::chrono::milliseconds hold_;
  std::string secret_;
  NotificationMode mode_ = NotificationMode::kNormal;
  bool report_unsent_ = false;
  std::uint64_t version_ = 0;  // bumped by every release and mode change
  std::int64_t last_id_ = 0;
  std::uint64_t releases_ = 0;
  bool stopping_ = false;
};

}  // namespace testsupport
