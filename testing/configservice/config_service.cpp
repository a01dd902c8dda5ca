#include "testing/configservice/config_service.h"

namespace testsupport {
namespace {

// An override's reply; counts it down and says whether it is used up.
template <class O>
configserver::Reply Use(O& o, bool& used_up) {
  configserver::Reply reply{o.status, o.body};
  used_up = o.count > 0 && --o.count == 0;
  return reply;
}

}  // namespace

std::string RecordedRequest::Param(const std::string& key) const {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

errors::Result<std::unique_ptr<ConfigService>> ConfigService::Start(ConfigServiceOptions options) {
  std::unique_ptr<ConfigService> s(new ConfigService());
  auto [server, err] = configserver::Server::Start(std::move(options), s.get());
  if (err) return {nullptr, err};
  s->server_ = std::move(server);
  return {std::move(s), errors::Error()};
}

ConfigService::~ConfigService() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_.reset();
}

void ConfigService::SetNotificationMode(NotificationMode mode) {
  {
    std::lock_guard lock(mu_);
    mode_ = mode;
  }
  cv_.notify_all();
}

void ConfigService::SetReportUnsent(bool on) { report_unsent_ = on; }

void ConfigService::OverrideFetch(const std::string& ns, int status, std::string body, int count) {
  std::lock_guard lock(mu_);
  overrides_[ns] = Override{status, std::move(body), count};
}

void ConfigService::OverrideNotifications(int status, std::string body, int count) {
  std::lock_guard lock(mu_);
  notification_override_ = Override{status, std::move(body), count};
}

void ConfigService::ClearOverrides() {
  std::lock_guard lock(mu_);
  overrides_.clear();
  notification_override_.reset();
}

std::vector<RecordedRequest> ConfigService::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> ConfigService::Requests(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

void ConfigService::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

bool ConfigService::WaitForRequests(std::string_view prefix, std::size_t n,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t count = 0;
    for (const auto& r : requests_) {
      if (r.path.rfind(prefix, 0) == 0) ++count;
    }
    return count >= n;
  });
}

void ConfigService::Seen(const configserver::Request& request, bool refused) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back(RecordedRequest{request, refused});
  }
  cv_.notify_all();
}

std::optional<configserver::Reply> ConfigService::AnswerNotifications() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stopping_ || mode_ != NotificationMode::kNeverAnswer; });
  if (stopping_) return configserver::Reply{503, std::nullopt};
  if (!notification_override_) return std::nullopt;
  bool used_up = false;
  auto reply = Use(*notification_override_, used_up);
  if (used_up) notification_override_.reset();
  return reply;
}

std::optional<configserver::Reply> ConfigService::AnswerFetch(const std::string& ns) {
  std::lock_guard lock(mu_);
  auto o = overrides_.find(ns);
  if (o == overrides_.end()) return std::nullopt;
  bool used_up = false;
  auto reply = Use(o->second, used_up);
  if (used_up) overrides_.erase(o);
  return reply;
}

}  // namespace testsupport
