/*
 * Runs a small HTTP listener on civetweb that answers metrics, liveness and readiness requests.
 * Start checks and resolves the address, tries a bind to get a clear error, and then starts
 * civetweb with the collector as its user data. From then on civetweb's threads call BeginRequest,
 * which picks the reply through For and writes it out whole. The collector lives in Impl beside
 * the civetweb context, so it is there for as long as requests can arrive.
 */
#include "pkg/metrics/admin.h"

#include <civetweb.h>
#include <prometheus/text_serializer.h>

#include <string>

#include "pkg/metrics/admin_address.h"
#include "pkg/metrics/collector.h"
#include "pkg/metrics/readiness.h"
#include "platform/handles/handle.h"
#include "platform/textfmt/textfmt.h"

namespace metrics {
namespace {

using ContextHandle = handles::Handle<mg_context, mg_stop>;

constexpr std::string_view kText = "text/plain; charset=utf-8";
// The type Prometheus asks for in its Accept header.
constexpr std::string_view kExposition = "text/plain; version=0.0.4; charset=utf-8";

struct Answer {
  int status = 200;
  std::string_view reason = "OK";
  std::string_view type = kText;
  std::string body;
};

// The path is judged before the method, so a POST to an unknown path gets 404 and a POST to
// /metrics gets 405. HEAD takes the same route as GET, body included, because the reply's
// Content-Length is computed from that body.
Answer For(std::string_view method, std::string_view path, const Collector& collector) {
  if (path != "/metrics" && path != "/healthz" && path != "/readyz") return {404, "Not Found", kText, "not found\n"};
  if (method != "GET" && method != "HEAD") return {405, "Method Not Allowed", kText, "method not allowed\n"};
  if (path == "/metrics") return {200, "OK", kExposition, prometheus::TextSerializer().Serialize(collector.Collect())};
  if (path == "/healthz") return {200, "OK", kText, "ok\n"};
  const Readiness r = ReadinessOf(collector.Read());
  if (r.ready) return {200, "OK", kText, "ready\n"};
  return {503, "Service Unavailable", kText, r.reason + "\n"};
}

// Answers every request itself: civetweb serves no files and no other
// paths. A HEAD gets the headers of the GET.
int BeginRequest(mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  const std::string_view method = info->request_method == nullptr ? "" : info->request_method;
  const std::string_view path = info->local_uri == nullptr ? "" : info->local_uri;
  const Answer a = For(method, path, *static_cast<const Collector*>(info->user_data));
  // The string_views are printed with an explicit length, since %s alone would need a terminating
  // zero. The length header is what the client relies on to find the end of the body.
  mg_printf(conn,
            "HTTP/1.1 %d %.*s\r\nContent-Type: %.*s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n%s\r\n",
            a.status, static_cast<int>(a.reason.size()), a.reason.data(), static_cast<int>(a.type.size()),
            a.type.data(), a.body.size(), a.status == 405 ? "Allow: GET, HEAD\r\n" : "");
  if (method != "HEAD" && !a.body.empty()) mg_write(conn, a.body.data(), a.body.size());
  // A nonzero return tells civetweb that the request has been handled; zero would let it go on
  // with its own processing.
  return a.status;
}

// civetweb reports its own failures here; the error we return says it.
int SilenceLog(const mg_connection*, const char*) { return 1; }

}  // namespace

struct AdminServer::Impl {
  std::string address;
  Collector collector;
  mg_callbacks callbacks{};
  ContextHandle context;  // last: stopped before the rest goes

  Impl(std::string listen, const Registry& registry, const Sources& sources, Build build)
      : address(std::move(listen)), collector(registry, sources, std::move(build)) {}
};

errors::Result<std::unique_ptr<AdminServer>> AdminServer::Start(const AdminOptions& options, Registry& registry,
                                                               const Sources& sources) {
  if (errors::Error err = CheckAddress(options.address)) return {nullptr, err};
  // Adds the address to the message but keeps the kind, so a caller can still tell a resolver that
  // is unavailable for now from a lasting failure.
  const auto failed = [&](const errors::Error& why) {
    return errors::Error(why.kind(), "admin listener on " + options.address + ": " + why.Text());
  };
  auto [listen, resolve_err] = ResolveListenAddress(options.address);
  if (resolve_err) return {nullptr, failed(resolve_err)};
  // civetweb would only say that it could not start.
  if (errors::Error err = TryBind(listen)) return {nullptr, failed(err)};

  // On the heap because civetweb keeps a pointer to the collector: moving the unique_ptr into the
  // server later leaves that address unchanged.
  auto impl = std::make_unique<Impl>(listen, registry, sources, Build{options.version, options.revision});
  impl->callbacks.begin_request = BeginRequest;
  impl->callbacks.log_message = SilenceLog;
  const std::string threads = std::to_string(kAdminThreads);
  const std::string timeout = std::to_string(options.request_timeout.count());
  // Name and value alternate up to the closing nullptr. The numbers sit in named strings so that
  // the pointers stay valid during mg_start2.
  const char* settings[] = {"listening_ports", listen.c_str(),   "num_threads",       threads.c_str(),
                            "request_timeout_ms", timeout.c_str(), "enable_keep_alive", "no",
                            nullptr};
  mg_init_data init{&impl->callbacks, &impl->collector, settings};
  char text[256] = {};
  mg_error_data error{nullptr, text, sizeof text};
  impl->context.reset(mg_start2(&init, &error));
  if (!impl->context) {
    return {nullptr, failed(errors::Error(errors::Kind::kFailed, text[0] != '\0' ? text : "cannot start"))};
  }
  // Reached only once the listener runs, so a failed Start does not turn counting on.
  registry.Enable();
  return {std::unique_ptr<AdminServer>(new AdminServer(std::move(impl))), errors::Error{}};
}

AdminServer::AdminServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Impl.
AdminServer::~AdminServer() = default;

const std::string& AdminServer::Address() const { return impl_->address; }

}  // namespace metrics
