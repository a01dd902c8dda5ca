#include "pkg/metrics/admin.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/exposer.h>

#include <charconv>
#include <exception>

#include "pkg/metrics/collector.h"
#include "pkg/metrics/readiness.h"
#include "platform/textfmt/textfmt.h"

namespace metrics {
namespace {

// civetweb's worker threads; a scrape and a probe at once.
constexpr std::size_t kThreads = 2;

int Reply(mg_connection* conn, bool head, int status, std::string_view reason, std::string_view body) {
  mg_printf(conn,
            "HTTP/1.1 %d %.*s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
            "Cache-Control: no-store\r\n%s\r\n",
            status, static_cast<int>(reason.size()), reason.data(), body.size(),
            status == 405 ? "Allow: GET, HEAD\r\n" : "");
  if (!head && !body.empty()) mg_write(conn, body.data(), body.size());
  return status;
}

// Answers the probe paths itself and leaves the rest (/metrics, unknown
// paths) to the server: 0 means "not handled here".
int BeginRequest(mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  if (info == nullptr || info->local_uri == nullptr) return 0;
  const std::string_view path = info->local_uri;
  if (path != "/healthz" && path != "/readyz") return 0;
  const std::string_view method = info->request_method == nullptr ? "" : info->request_method;
  const bool head = method == "HEAD";
  if (method != "GET" && !head) return Reply(conn, false, 405, "Method Not Allowed", "method not allowed\n");
  if (path == "/healthz") return Reply(conn, head, 200, "OK", "ok\n");
  const Readiness r = ReadinessOf(Read());
  if (r.ready) return Reply(conn, head, 200, "OK", "ready\n");
  return Reply(conn, head, 503, "Service Unavailable", r.reason + "\n");
}

// civetweb reports its own failures here; the error we return says it.
int SilenceLog(const mg_connection*, const char*) { return 1; }

}  // namespace

struct AdminServer::Impl {
  std::string address;
  CivetCallbacks callbacks;
  std::shared_ptr<Collector> collector;
  std::unique_ptr<prometheus::Exposer> exposer;
};

errors::Error CheckAddress(std::string_view address) {
  const auto invalid = [&] {
    return textfmt::Errorf(errors::Kind::kInvalid, "admin address %s: want host:port (IPv4 address or host name)",
                           std::string(address));
  };
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return invalid();
  const std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  // Debian's civetweb is built without IPv6, so brackets are refused too.
  if (host.find_first_of(":[], ") != std::string_view::npos) return invalid();
  int n = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || port[0] == '0' || ec != std::errc() || end != port.data() + port.size() || n > 65535) {
    return invalid();
  }
  return {};
}

[[nodiscard]] std::pair<std::unique_ptr<AdminServer>, errors::Error> AdminServer::Start(const AdminOptions& options) {
  if (errors::Error err = CheckAddress(options.address)) return {nullptr, err};
  auto impl = std::make_unique<Impl>();
  impl->address = options.address;
  impl->callbacks.begin_request = BeginRequest;
  impl->callbacks.log_message = SilenceLog;
  impl->collector = std::make_shared<Collector>(options.version);
  // prometheus-cpp and civetweb report a failed bind by throwing; nothing
  // thrown leaves this package.
  try {
    impl->exposer = std::make_unique<prometheus::Exposer>(options.address, kThreads, &impl->callbacks);
    impl->exposer->RegisterCollectable(impl->collector);
  } catch (const std::exception& e) {
    return {nullptr, textfmt::Errorf(errors::Kind::kFailed, "admin listener on %s: %s", options.address,
                                     std::string(e.what()))};
  }
  Enable();
  return {std::unique_ptr<AdminServer>(new AdminServer(std::move(impl))), errors::Error{}};
}

AdminServer::AdminServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AdminServer::~AdminServer() = default;

const std::string& AdminServer::Address() const { return impl_->address; }

}  // namespace metrics
