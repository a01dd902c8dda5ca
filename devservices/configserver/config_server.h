// An in-memory configuration service serving its two endpoints on a
// loopback port, in threads of the calling process:
//
//   GET /notifications/v2?appId=..&cluster=..&notifications=[{"namespaceName":..,"notificationId":..}]
//     200 and a JSON list of {namespaceName, notificationId} for the
//     namespaces named whose id moved past the one sent; otherwise the
//     request is held (up to the hold time) until a release, then 304.
//   GET /configs/{appId}/{cluster}/{namespace}?releaseKey=..&ip=..
//     200 and {"appId","cluster","namespaceName","configurations","releaseKey"};
//     304 when releaseKey is the current one; 404 for an unknown namespace.
//
//   auto [server, err] = configserver::Server::Start();
//   server->Release("application", {{"key", "value"}});
//
// With a secret, every request must be signed with it (Timestamp within a
// minute of now, Authorization "Apollo <appId>:<Base64 HMAC-SHA1 of the
// timestamp, a line feed and the path with its query as sent>"); others get
// 401.
//
// Hooks, when given, see every request and may answer one in place of the
// service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace configserver {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;         // 0: a free port
  std::string app_id;   // when not empty, requests for another app id get 404
  std::string cluster;  // when not empty, requests for another cluster get 404
  // How long a notification request with nothing to report waits for a
  // release before it is answered with 304.
  std::chrono::milliseconds hold{0};
  std::string secret;  // when not empty, unsigned or wrongly signed requests get 401
  // Both set: served over HTTPS with this certificate (PEM, its chain) and key.
  std::string tls_cert_file;
  std::string tls_key_file;
};

// A request as it arrived.
struct Request {
  std::string path;                                // percent-decoded path
  std::string target;                              // path and query as sent
  std::string timestamp, authorization;            // the signing headers, if any
  std::multimap<std::string, std::string> params;  // decoded query parameters
};

// An answer given in place of the service's own.
struct Reply {
  int status = 200;
  std::optional<std::string> body;  // sent as application/json
};

// Called on the server's threads; must outlive the server.
class Hooks {
 public:
  virtual ~Hooks() = default;
  // Every request, before it is answered; refused: answered 401.
  virtual void Seen(const Request& request, bool refused) = 0;
  // Asked before a notification request is answered; may block.
  virtual std::optional<Reply> AnswerNotifications() = 0;
  // Asked before a fetch of ns is answered.
  virtual std::optional<Reply> AnswerFetch(const std::string& ns) = 0;
  // Whether notification answers also list the namespaces the request did
  // not name (as if sent with -1). Asked under the server's lock.
  virtual bool ReportUnsent() const = 0;
};

class Server {
 public:
  static errors::Result<std::unique_ptr<Server>> Start(Options options = {}, Hooks* hooks = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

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

 private:
  struct Namespace {
    std::map<std::string, std::string> configurations;
    std::string release_key;
    std::int64_t notification_id = 0;
  };

  Server(Options options, Hooks* hooks);
  // Shows req to the hooks; false (and 401 in res) when its signature does not hold.
  bool Admit(const httplib::Request& req, httplib::Response& res);
  void HandleNotifications(const httplib::Request& req, httplib::Response& res);
  void HandleConfigs(const httplib::Request& req, httplib::Response& res);
  // The namespaces to report for the ids sent; under mu_.
  std::vector<std::pair<std::string, std::int64_t>> ChangedLocked(
      const std::map<std::string, std::int64_t>& sent) const;

  const Options options_;
  Hooks* const hooks_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string address_;

  mutable std::mutex mu_;
  std::condition_variable cv_;  // releases, stop
  std::map<std::string, Namespace> namespaces_;
  std::chrono::milliseconds hold_;
  std::string secret_;
  std::int64_t last_id_ = 0;
  std::uint64_t releases_ = 0;
  bool stopping_ = false;
};

}  // namespace configserver
