/*
 * Serves released configurations over HTTP from memory: a client's notification request is held
 * until a namespace it named has a newer id, and the client can then fetch that namespace by path.
 * Release stores the new values and wakes the held requests, which compare ids again. Both routes
 * pass Admit first, which checks the signature when a secret is set and reports the request to the
 * hooks; the hooks may then supply the answer themselves. mu_ guards the namespaces, counters,
 * hold time, secret and stop flag shared by callers and request handlers.
 */
#include "devservices/configserver/config_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

namespace configserver {
namespace {

using namespace std::chrono_literals;

// Percent-decoding of one path segment ("+" stays "+", as in any path).
std::string DecodeSegment(std::string_view s) {
  // -1 marks a character that is no hex digit, which keeps it apart from the digit 0.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits: "%2F" becomes "/", while "%zz" or a "%" at the end stays as
    // written.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Splits before decoding, so an escaped slash stays inside its segment: "/configs/a%2Fb/c" gives
// "", "configs", "a/b" and "c". The leading slash makes the empty first segment, which puts the
// app id at index 2.
std::vector<std::string> PathSegments(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The "<=" lets a target ending in "/" yield a last, empty segment.
  while (start <= target.size()) {
    const auto slash = target.find('/', start);
    const auto piece = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    segments.push_back(DecodeSegment(piece));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::string Base64HmacSha1(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &len);
  // Base64 writes 4 characters for every 3 bytes begun, and the extra byte takes the NUL that
  // EVP_EncodeBlock appends. The 20 bytes of a SHA-1 digest become 28 characters.
  unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(text, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

// Whether req carries a fresh timestamp and the signature of app_id with secret.
bool SignatureHolds(const httplib::Request& req, const std::string& app_id, const std::string& secret) {
  const std::string timestamp = req.get_header_value("Timestamp");
  // Digits only, and at most 18 of them, keep std::stoll below from throwing or overflowing.
  if (timestamp.empty() || timestamp.size() > 18 ||
      timestamp.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The timestamp is in milliseconds and may be up to 60 seconds behind or ahead of this clock.
  if (std::llabs(now - std::stoll(timestamp)) > 60'000) return false;
  // The signature covers the target as sent, with its query string and escapes, so the client must
  // sign exactly those bytes.
  const std::string want = "Apollo " + app_id + ":" + Base64HmacSha1(secret, timestamp + "\n" + req.target);
  return req.get_header_value("Authorization") == want;
}

void Send(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  if (reply.body) res.set_content(*reply.body, "application/json");
}

}  // namespace

// Without a certificate path the server speaks plain HTTP. The hold time and the secret are copied
// out of the options because SetHold and SetSecret can change them while the server runs.
Server::Server(Options options, Hooks* hooks)
    : options_(std::move(options)),
      hooks_(hooks),
      server_(options_.tls_cert_file.empty()
                  ? std::make_unique<httplib::Server>()
                  : std::make_unique<httplib::SSLServer>(options_.tls_cert_file.c_str(), options_.tls_key_file.c_str())),
      hold_(options_.hold),
      secret_(options_.secret) {}

errors::Result<std::unique_ptr<Server>> Server::Start(Options options, Hooks* hooks) {
  std::unique_ptr<Server> s(new Server(std::move(options), hooks));
  httplib::Server& server = *s->server_;
  if (!server.is_valid()) {
    return {nullptr, errors::Error(errors::Kind::kInvalid, "cannot use the TLS certificate and key " +
                                                               s->options_.tls_cert_file + ", " +
                                                               s->options_.tls_key_file)};
  }
  // One request per connection: nothing lingers in keep-alive waits at stop.
  server.set_keep_alive_max_count(1);
  // The handlers keep this raw pointer. It stays valid when the unique_ptr moves to the caller,
  // since the object itself does not move.
  Server* self = s.get();
  server.Get("/notifications/v2", [self](const httplib::Request& req, httplib::Response& res) {
    if (self->Admit(req, res)) self->HandleNotifications(req, res);
  });
  server.Get("/configs/.*", [self](const httplib::Request& req, httplib::Response& res) {
    if (self->Admit(req, res)) self->HandleConfigs(req, res);
  });

  int port = s->options_.port;
  // Port 0 lets the system choose a free port, and address_ then carries the chosen one.
  if (port == 0) {
    port = server.bind_to_any_port(s->options_.host);
    if (port <= 0) {
      return {nullptr, errors::Error(errors::Kind::kUnavailable, "cannot bind a port on " + s->options_.host)};
    }
  } else if (!server.bind_to_port(s->options_.host, port)) {
    return {nullptr, errors::Error(errors::Kind::kUnavailable,
                                   "cannot bind " + s->options_.host + ":" + std::to_string(port))};
  }
  s->address_ = s->options_.host + ":" + std::to_string(port);
  // Binding is done before the thread starts, so a taken port is returned as an error instead of
  // failing in the background.
  s->thread_ = std::thread([&server] { server.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      // Returning here destroys s, and its destructor stops the server and joins the thread.
      return {nullptr, errors::Error(errors::Kind::kTimeout, "the server did not start within 5 s")};
    }
    std::this_thread::sleep_for(1ms);
  }
  return {std::move(s), errors::Error()};
}

// The flag is set under mu_ so that a request about to wait cannot miss it. The wake-up comes
// before the join, because a held request would otherwise delay it for the rest of its hold time.
Server::~Server() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Replaces the whole configuration of the namespace, creating it if needed, and returns the new
// release key. The id counter is shared by all namespaces: after a release with id 7 the next one
// gets 8, whichever namespace it is for.
std::string Server::Release(const std::string& ns, std::map<std::string, std::string> configurations) {
  std::string key;
  {
    std::lock_guard lock(mu_);
    Namespace& n = namespaces_[ns];
    n.configurations = std::move(configurations);
    n.release_key = "release-" + std::to_string(++releases_);
    n.notification_id = ++last_id_;
    key = n.release_key;
  }
  cv_.notify_all();
  return key;
}

// An unknown namespace gives nullopt, which differs from a known one with no entries.
std::optional<std::map<std::string, std::string>> Server::Configurations(const std::string& ns) const {
  std::lock_guard lock(mu_);
  auto it = namespaces_.find(ns);
  if (it == namespaces_.end()) return std::nullopt;
  return it->second.configurations;
}

std::string Server::ReleaseKey(const std::string& ns) const {
  std::lock_guard lock(mu_);
  auto it = namespaces_.find(ns);
  return it == namespaces_.end() ? std::string() : it->second.release_key;
}

std::int64_t Server::NotificationId(const std::string& ns) const {
  std::lock_guard lock(mu_);
  auto it = namespaces_.find(ns);
  return it == namespaces_.end() ? 0 : it->second.notification_id;
}

// Counts for requests that begin to wait afterwards; those already held keep their time. With 0 a
// request is answered at once.
void Server::SetHold(std::chrono::milliseconds hold) {
  std::lock_guard lock(mu_);
  hold_ = hold;
}

// An empty secret turns the signature check off.
void Server::SetSecret(std::string secret) {
  std::lock_guard lock(mu_);
  secret_ = std::move(secret);
}

bool Server::Admit(const httplib::Request& req, httplib::Response& res) {
  // The app id signed is the one the request names: a query parameter of a
  // notification request, the first path segment after /configs/ of a fetch.
  const std::string app_id =
      req.path.rfind("/configs/", 0) == 0 ? PathSegments(req.target).at(2) : req.get_param_value("appId");
  bool refused = false;
  {
    std::lock_guard lock(mu_);
    refused = !secret_.empty() && !SignatureHolds(req, app_id, secret_);
  }
  if (hooks_ != nullptr) {
    Request r;
    r.path = req.path;
    r.target = req.target;
    r.timestamp = req.get_header_value("Timestamp");
    r.authorization = req.get_header_value("Authorization");
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    // The hooks see refused requests too, and they are called after mu_ has been released.
    hooks_->Seen(r, refused);
  }
  if (refused) res.status = 401;
  return !refused;
}

// The caller must hold mu_. A namespace counts as changed when its id is above the one sent: with
// id 5 here, a sent 4 is reported and a sent 5 is not. Names never released are left out.
std::vector<std::pair<std::string, std::int64_t>> Server::ChangedLocked(
    const std::map<std::string, std::int64_t>& sent) const {
  std::vector<std::pair<std::string, std::int64_t>> changed;
  for (const auto& [name, id] : sent) {
    auto it = namespaces_.find(name);
    if (it != namespaces_.end() && it->second.notification_id > id) changed.emplace_back(name, it->second.notification_id);
  }
  // When the hooks ask for it, namespaces the client did not name are reported as well, whatever
  // their id.
  if (hooks_ != nullptr && hooks_->ReportUnsent()) {
    for (const auto& [name, n] : namespaces_) {
      if (!sent.contains(name)) changed.emplace_back(name, n.notification_id);
    }
  }
  return changed;
}

void Server::HandleNotifications(const httplib::Request& req, httplib::Response& res) {
  // An empty app id or cluster in the options accepts any value.
  if ((!options_.app_id.empty() && req.get_param_value("appId") != options_.app_id) ||
      (!options_.cluster.empty() && req.get_param_value("cluster") != options_.cluster)) {
    res.status = 404;
    return;
  }
  std::map<std::string, std::int64_t> sent;
  // The last argument makes bad JSON come back as a discarded value instead of an exception. The
  // text "null" passes as an empty list, but a missing parameter is empty text and gets 400.
  const auto list = nlohmann::json::parse(req.get_param_value("notifications"), nullptr, false);
  if (list.is_discarded() || !(list.is_array() || list.is_null())) {
    res.status = 400;
    res.set_content("notifications: not a JSON list", "text/plain");
    return;
  }
  if (list.is_array()) {
    for (const auto& n : list) {
      if (!n.is_object()) continue;
      const std::string name = n.value("namespaceName", std::string());
      // A missing or non-integer id counts as 0, so a released namespace with a higher id is
      // reported at once.
      const auto id = n.contains("notificationId") && n["notificationId"].is_number_integer()
                          ? n["notificationId"].get<std::int64_t>()
                          : std::int64_t{0};
      sent[name] = id;
    }
  }

  if (hooks_ != nullptr) {
    if (auto reply = hooks_->AnswerNotifications()) return Send(*reply, res);
  }
  std::unique_lock lock(mu_);
  if (stopping_) {
    res.status = 503;
    return;
  }
  auto changed = ChangedLocked(sent);
  if (changed.empty() && hold_ > 0ms) {
    // Waiting gives up mu_, so Release can go on. The condition is checked at each wake-up, as a
    // release of another namespace wakes this request too.
    cv_.wait_for(lock, hold_, [&] { return stopping_ || !ChangedLocked(sent).empty(); });
    // The wait may also have ended by timeout or stop, so the list is built again; if it is still
    // empty, the answer is 304.
    changed = ChangedLocked(sent);
  }
  if (changed.empty()) {
    res.status = 304;
    return;
  }
  nlohmann::json body = nlohmann::json::array();
  for (const auto& [name, id] : changed) body.push_back({{"namespaceName", name}, {"notificationId", id}});
  res.set_content(body.dump(), "application/json");
}

void Server::HandleConfigs(const httplib::Request& req, httplib::Response& res) {
  const auto segments = PathSegments(req.target);  // "", "configs", app, cluster, namespace
  if (segments.size() != 5) {
    res.status = 404;
    return;
  }
  const std::string& app = segments[2];
  const std::string& cluster = segments[3];
  const std::string& ns = segments[4];
  if ((!options_.app_id.empty() && app != options_.app_id) ||
      (!options_.cluster.empty() && cluster != options_.cluster)) {
    res.status = 404;
    return;
  }
  if (hooks_ != nullptr) {
    if (auto reply = hooks_->AnswerFetch(ns)) return Send(*reply, res);
  }
  std::lock_guard lock(mu_);
  auto it = namespaces_.find(ns);
  if (it == namespaces_.end()) {
    res.status = 404;
    return;
  }
  // A client that already has the current release gets no body; one that sends no key gets the
  // full configuration.
  if (req.get_param_value("releaseKey") == it->second.release_key) {
    res.status = 304;
    return;
  }
  nlohmann::ordered_json body = {
      {"appId", app},
      {"cluster", cluster},
      {"namespaceName", ns},
      {"configurations", it->second.configurations},
      {"releaseKey", it->second.release_key},
  };
  // Invalid UTF-8 in a value is written as the replacement character, since the default handler
  // would throw.
  res.set_content(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "application/json");
}

}  // namespace configserver
