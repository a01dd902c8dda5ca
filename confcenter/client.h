// The configuration-center client. For every namespace the long poller
// reports, it fetches the namespace's content, compares it with the cache,
// stores it, records the release key, optionally writes the local dump and
// hands the differences over as a ChangeEvent to whoever watches.
//
//   auto client = confcenter::NewClient(conf);
//   if (auto err = client->Start()) ...          // first cycle, then the watcher
//   client->OnConfigChange([](const confcenter::ChangeEvent& e) { ... });
//
// Threads: Start runs the first cycle on the caller's thread and launches
// the watcher thread; OnConfigChange launches a change thread that runs the
// callback for each event, one at a time. The hand-over has no buffer: the
// watcher waits until the change thread takes the event, or until Stop.
// Destroying the client stops and joins every thread it started (a request
// in flight is cut short). The client never logs: an optional health
// handler hears once when a request starts failing and once when it works
// again.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "confcenter/cache.h"
#include "confcenter/change.h"
#include "confcenter/conf.h"
#include "confcenter/health.h"
#include "confcenter/poller.h"
#include "confcenter/request.h"
#include "platform/concurrent/rendezvous.h"
#include "platform/errors/errors.h"
#include "platform/reflect/documents.h"
#include "platform/reflect/fields.h"

namespace confcenter {

// The client's pauses and time-outs; tests shorten them.
struct Timing {
  std::chrono::milliseconds pollInterval = std::chrono::seconds(2);
  std::chrono::milliseconds notificationTimeout = kNotificationTimeout;
  std::chrono::milliseconds fetchTimeout = kFetchTimeout;
  // A start still waiting for the service after this long says so, once.
  std::chrono::milliseconds startNoticeAfter = std::chrono::seconds(5);
};

// The JSON object a fetch returns (other keys are ignored).
struct result {
  std::string NamespaceName;
  std::map<std::string, std::string> Configurations;
  std::string ReleaseKey;

  static constexpr auto Fields() {
    using R = result;
    return std::tuple{
        reflect::MakeField("NamespaceName", &R::NamespaceName, {{"json", "namespaceName"}}),
        // The values are the configuration itself, secrets included.
        reflect::MakeSecretField("Configurations", &R::Configurations, {{"json", "configurations"}}),
        reflect::MakeField("ReleaseKey", &R::ReleaseKey, {{"json", "releaseKey"}}),
    };
  }
};

// Decodes a fetch response body.
errors::Result<result> parseResult(std::string_view body);

using ChangeQueue = concurrent::Rendezvous<ChangeEvent>;

class Client {
 public:
  // YAML or JSON namespace content longer than maxYamlBytes is refused unread.
  explicit Client(Conf conf, Timing timing = {}, HealthHandler health = {},
                  std::size_t maxYamlBytes = reflect::kMaxYamlBytes);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs the first notification cycle (every reported namespace fetched; on
  // failure with the local cache on, the dump file is loaded instead), then
  // launches the watcher.
  errors::Error Start();

  // The change-event queue, made on the first call.
  std::shared_ptr<ChangeQueue> WatchUpdate();
  // Launches a change thread that calls callback for every event, in order.
  void OnConfigChange(std::function<void(const ChangeEvent&)> callback);

  // The cached value when present and not empty, else defaultValue.
  std::string GetStringValueWithNameSpace(const std::string& namespaceName, const std::string& key,
                                          const std::string& defaultValue);
  std::string GetStringValue(const std::string& key, const std::string& defaultValue);  // "application"
  std::string GetNameSpaceContent(const std::string& namespaceName, const std::string& defaultValue);
  std::vector<std::string> GetAllKeys(const std::string& namespaceName);

  // Decodes the cached content into record with the settings' one-namespace
  // mode and tag key.
  template <reflect::Described T>
  errors::Error Unmarshal(T* record) const {
    return caches_.decode(record, conf_.OneNamespaceMode, conf_.TagName, maxYamlBytes_);
  }

  // Stops the watcher at its next wait, releases a hand-over under way and
  // drops the queue, so later events are dropped. Always succeeds.
  errors::Error Stop();

  const Conf& conf() const { return conf_; }
  // How the client's requests stand (see RequestStatus).
  RequestStatus requestStatus() const { return health_.status(); }
  namespaceCache& caches() { return caches_; }

  // The steps of a fetch; public for the package's tests.
  errors::Error preload();
  std::string getDumpFileName() const;
  // Refuses a dump larger than the fetches could have filled.
  errors::Error loadLocal(const std::string& name);
  errors::Error dump(const std::string& name) const;
  std::string getReleaseKey(const std::string& namespaceName) const;
  void setReleaseKey(const std::string& namespaceName, const std::string& releaseKey);
  errors::Error handleNamespaceUpdate(const std::string& namespaceName);
  errors::Result<std::optional<ChangeEvent>> sync(const std::string& namespaceName);
  std::optional<ChangeEvent> handleResult(const result& r);
  void deliveryChangeEvent(ChangeEvent event);

 private:
  const Conf conf_;
  const std::size_t maxYamlBytes_;
  const std::chrono::milliseconds startNoticeAfter_;
  std::stop_source ctx_;    // released hand-overs on Stop
  std::stop_source abort_;  // only for the destructor: cuts a fetch short
  namespaceCache caches_;
  cache releaseKeyRepo_;
  httprequester requester_;
  healthTracker health_;

  std::mutex chanMu_;  // guards updateChan_
  std::shared_ptr<ChangeQueue> updateChan_;

  std::mutex threadsMu_;  // guards changeThreads_
  std::vector<std::jthread> changeThreads_;

  std::unique_ptr<poller> longPoller_;  // last: its watcher calls into the members above
};

std::shared_ptr<Client> NewClient(Conf conf, Timing timing = {}, HealthHandler health = {},
                                  std::size_t maxYamlBytes = reflect::kMaxYamlBytes);

// "http://<IP>/configs/<AppID>/<Cluster>/<namespace>?releaseKey=<key>&ip=<local>",
// the app id, cluster, namespace and release key query-escaped (a key
// holding "&" would otherwise add a parameter of its own).
std::string configURL(const Conf& conf, const std::string& namespaceName, const std::string& releaseKey);

}  // namespace confcenter
