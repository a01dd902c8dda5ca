#include "confcenter/client.h"

#include <algorithm>

#include "confcenter/local_ip.h"
#include "confcenter/start_notice.h"
#include "platform/http/client.h"
#include "platform/http/escape.h"
#include "platform/http/redact.h"
#include "platform/reflect/decode.h"
#include "platform/reflect/documents.h"
#include "platform/textfmt/clip.h"
#include "platform/textfmt/textfmt.h"

namespace confcenter {

errors::Result<result> parseResult(std::string_view body) {
  auto [value, err] = reflect::ParseJson(body);
  if (err) return {result{}, err};
  result r;
  if (auto decode_err = reflect::Decode(value, r, "json")) return {result{}, decode_err};
  return {std::move(r), {}};
}

Client::Client(Conf conf, Timing timing, HealthHandler health, std::size_t maxYamlBytes)
    : conf_(std::move(conf)),
      maxYamlBytes_(maxYamlBytes),
      startNoticeAfter_(timing.startNoticeAfter),
      requester_(timing.fetchTimeout, abort_.get_token(), accessKey{conf_.AppID, conf_.Secret}, conf_.CAFile),
      health_(std::move(health)),
      longPoller_(newLongPoller(
          conf_, timing.pollInterval,
          [this](const std::string& namespaceName) { return handleNamespaceUpdate(namespaceName); },
          timing.notificationTimeout, [this](const errors::Error& err) { health_.record("notifications", err); },
          [this](const errors::Error& err) { health_.cycleEnded(err); })) {}

Client::~Client() {
  ctx_.request_stop();    // releases a hand-over under way
  abort_.request_stop();  // cuts a fetch short
  longPoller_.reset();    // joins the watcher
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(threadsMu_);
    threads.swap(changeThreads_);
  }
  for (auto& t : threads) {
    // A callback that dropped the last reference to its own client runs on
    // the thread being ended: it cannot join itself. Its loop ends on the
    // stop request and touches nothing of the client.
    if (t.get_id() == std::this_thread::get_id()) {
      t.request_stop();
      t.detach();
    }
  }
  threads.clear();  // each jthread asks its loop to stop and joins it
}

std::shared_ptr<Client> NewClient(Conf conf, Timing timing, HealthHandler health, std::size_t maxYamlBytes) {
  return std::make_shared<Client>(std::move(conf), timing, std::move(health), maxYamlBytes);
}

errors::Error Client::Start() {
  {
    std::string names;
    for (const std::string& n : conf_.NameSpaceNames) names.append(names.empty() ? "" : ",").append(n);
    const StartNotice notice(startNoticeAfter_,
                             textfmt::Sprintf("confcenter: still waiting for the configuration service at %s "
                                              "(appId=%s cluster=%s namespaces=%s)",
                                              textfmt::Clipped{http::RedactURL(ServiceBase(conf_.IP))}, conf_.AppID,
                                              conf_.Cluster, names));
    if (auto err = preload()) return err;
  }
  longPoller_->start();
  return {};
}

errors::Error Client::preload() {
  auto err = longPoller_->preload();
  if (!err) return {};
  if (!conf_.EnableLocalCache) return err;
  return loadLocal(getDumpFileName());
}

std::string Client::getDumpFileName() const { return textfmt::Sprintf(".%s_%s", conf_.AppID, conf_.Cluster); }

errors::Error Client::loadLocal(const std::string& name) {
  // The dump holds what the fetches brought: at most one body per namespace.
  const std::size_t namespaces = std::max<std::size_t>(conf_.NameSpaceNames.size(), 1);
  return caches_.load(name, namespaces * http::kDefaultMaxBody);
}

errors::Error Client::dump(const std::string& name) const { return caches_.dump(name); }

std::string Client::getReleaseKey(const std::string& namespaceName) const {
  return releaseKeyRepo_.get(namespaceName).first;
}

void Client::setReleaseKey(const std::string& namespaceName, const std::string& releaseKey) {
  releaseKeyRepo_.set(namespaceName, releaseKey);
}

errors::Error Client::handleNamespaceUpdate(const std::string& namespaceName) {
  auto [event, err] = sync(namespaceName);
  // A fetch cut short because the client goes away is no failure to report.
  if (!abort_.stop_requested()) health_.record("fetch of " + namespaceName, err);
  if (err) return err;
  if (event) deliveryChangeEvent(std::move(*event));
  return {};
}

errors::Result<std::optional<ChangeEvent>> Client::sync(const std::string& namespaceName) {
  const std::string url = configURL(conf_, namespaceName, getReleaseKey(namespaceName));
  auto [body, err] = requester_.request(url);
  if (err) return {std::nullopt, err};
  if (body.empty()) return {std::nullopt, {}};  // 304: the release key is still current
  auto [r, parse_err] = parseResult(body);
  if (parse_err) return {std::nullopt, parse_err};
  return {handleResult(r), {}};
}

std::optional<ChangeEvent> Client::handleResult(const result& r) {
  ChangeEvent event{r.NamespaceName, {}};
  auto c = caches_.mustGetCache(r.NamespaceName);
  const auto old = c->dump();
  for (const auto& [key, value] : old) {
    if (!r.Configurations.contains(key)) {
      c->erase(key);
      event.Changes[key] = Change{value, "", ChangeType::DELETE};
    }
  }
  for (const auto& [key, value] : r.Configurations) {
    c->set(key, value);
    auto it = old.find(key);
    if (it == old.end()) {
      event.Changes[key] = Change{"", value, ChangeType::ADD};
    } else if (it->second != value) {
      event.Changes[key] = Change{it->second, value, ChangeType::MODIFY};
    }
  }
  setReleaseKey(r.NamespaceName, r.ReleaseKey);
  // The dump is a best-effort copy: a failed write changes nothing.
  if (conf_.EnableLocalCache) (void)dump(getDumpFileName());
  if (event.Changes.empty()) return std::nullopt;
  return event;
}

void Client::deliveryChangeEvent(ChangeEvent event) {
  std::shared_ptr<ChangeQueue> queue;
  {
    std::lock_guard lock(chanMu_);
    queue = updateChan_;
  }
  if (!queue) return;  // nobody watches: dropped
  queue->Send(std::move(event), ctx_.get_token());
}

std::shared_ptr<ChangeQueue> Client::WatchUpdate() {
  std::lock_guard lock(chanMu_);
  if (!updateChan_) updateChan_ = std::make_shared<ChangeQueue>();
  return updateChan_;
}

void Client::OnConfigChange(std::function<void(const ChangeEvent&)> callback) {
  // The queue is taken here rather than on the new thread, so that no event
  // of the moment in between is dropped.
  auto queue = WatchUpdate();
  std::lock_guard lock(threadsMu_);
  changeThreads_.emplace_back([queue, callback = std::move(callback)](std::stop_token stop) {
    while (auto event = queue->Receive(stop)) callback(*event);
  });
}

std::string Client::GetStringValueWithNameSpace(const std::string& namespaceName, const std::string& key,
                                                const std::string& defaultValue) {
  auto [value, found] = caches_.mustGetCache(namespaceName)->get(key);
  if (found && !value.empty()) return value;
  return defaultValue;
}

std::string Client::GetStringValue(const std::string& key, const std::string& defaultValue) {
  return GetStringValueWithNameSpace("application", key, defaultValue);
}

std::string Client::GetNameSpaceContent(const std::string& namespaceName, const std::string& defaultValue) {
  return GetStringValueWithNameSpace(namespaceName, "content", defaultValue);
}

std::vector<std::string> Client::GetAllKeys(const std::string& namespaceName) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : caches_.mustGetCache(namespaceName)->dump()) keys.push_back(key);
  return keys;
}

errors::Error Client::Stop() {
  longPoller_->stop();
  ctx_.request_stop();
  std::lock_guard lock(chanMu_);
  updateChan_.reset();
  return {};
}

std::string configURL(const Conf& conf, const std::string& namespaceName, const std::string& releaseKey) {
  // The release key comes from the service; escaping it keeps it one query
  // value whatever it holds (the keys the service makes need no escaping).
  return textfmt::Sprintf("%s/configs/%s/%s/%s?releaseKey=%s&ip=%s", ServiceBase(conf.IP),
                          http::QueryEscape(conf.AppID), http::QueryEscape(conf.Cluster),
                          http::QueryEscape(namespaceName), http::QueryEscape(releaseKey), getLocalIP());
}

}  // namespace confcenter
