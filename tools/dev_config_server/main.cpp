// dev-config-server: a local configuration service for development and
// tests. Serves the namespaces of a directory (one file per namespace, its
// text under the key "content") over the service's notification and
// configuration endpoints, and publishes a release whenever a file changes.
//
//   dev-config-server --listen 127.0.0.1:8080 --app tablemates --cluster default --dir ./conf
//
// The first line on standard output is the address it listens on (useful
// with port 0); releases are reported on standard error. The directory must
// exist (otherwise: one line and exit status 2). SIGINT or SIGTERM ends it.
// With --secret, requests must be signed with that access-key secret
// (confcenter_secret of the worker); others are answered with 401.
// With --tls-cert and --tls-key it serves HTTPS with that certificate and key.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "platform/cli/command_line.h"
#include "platform/textfmt/textfmt.h"
#include "devservices/configserver/config_server.h"
#include "tools/dev_config_server/namespace_dir.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr std::string_view kUsage =
    "usage: dev-config-server [--listen HOST:PORT] [--app ID] [--cluster NAME] [--dir DIR]\n"
    "                         [--hold-ms N] [--scan-ms N] [--secret TEXT]\n"
    "                         [--tls-cert FILE --tls-key FILE]\n"
    "Serves each file of DIR as a namespace of a development configuration service\n"
    "and publishes a release when a file changes. Prints its address first;\n"
    "SIGINT or SIGTERM ends it.\n"
    "defaults: --listen 127.0.0.1:8080 --app tablemates --cluster default --dir ./conf\n"
    "          --hold-ms 30000 (how long a notification request waits for a change)\n"
    "          --scan-ms 1000 (how often the directory is read)\n"
    "          no --secret (requests need no signature)\n"
    "          no --tls-cert/--tls-key (plain HTTP)\n"
    "  --tls-cert FILE  serve HTTPS with this certificate (PEM, with its chain);\n"
    "  --tls-key FILE   and this key (PEM, unencrypted); both or neither\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

constexpr cli::Tool kTool{"dev-config-server", kUsage};
constexpr std::string_view kWithValue[] = {"--listen", "--app", "--cluster", "--dir", "--hold-ms", "--scan-ms",
                                           "--secret", "--tls-cert", "--tls-key"};

bool ParseNumber(const std::string& text, long max, long& out) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::stol(text);
  return out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:8080";
  std::string dir = "./conf";
  long hold_ms = 30000, scan_ms = 1000;
  configserver::Options options;
  options.app_id = "tablemates";
  options.cluster = "default";

  auto [line, parse_err] = cli::Parse(cli::Args(argc, argv), kWithValue);
  if (parse_err) return cli::Fail(kTool, parse_err.Text());
  if (const auto status = cli::Answer(kTool, line.request)) return *status;
  for (const auto& [name, value] : line.options) {
    if (name == "--listen") listen = value;
    else if (name == "--app") options.app_id = value;
    else if (name == "--cluster") options.cluster = value;
    else if (name == "--dir") dir = value;
    else if (name == "--secret") options.secret = value;
    else if (name == "--tls-cert") options.tls_cert_file = value;
    else if (name == "--tls-key") options.tls_key_file = value;
    else if (name == "--hold-ms") {
      if (!ParseNumber(value, 3600000, hold_ms)) return cli::Fail(kTool, "bad --hold-ms: " + value);
    } else if (name == "--scan-ms") {
      if (!ParseNumber(value, 3600000, scan_ms) || scan_ms == 0) return cli::Fail(kTool, "bad --scan-ms: " + value);
    }
  }
  if (options.tls_cert_file.empty() != options.tls_key_file.empty()) {
    return cli::Fail(kTool, "--tls-cert and --tls-key go together");
  }
  const auto colon = listen.rfind(':');
  long port = 0;
  if (colon == std::string::npos || colon == 0 || !ParseNumber(listen.substr(colon + 1), 65535, port)) {
    return cli::Fail(kTool, "bad --listen (want HOST:PORT): " + listen);
  }
  options.host = listen.substr(0, colon);
  options.port = static_cast<int>(port);
  options.hold = std::chrono::milliseconds(hold_ms);
  // A mistyped --dir would otherwise serve nothing and report it at every scan.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    textfmt::WriteStderr(textfmt::Sprintf("%s: --dir %s: %s\n", kTool.name, dir,
                                          std::filesystem::exists(dir, ec) ? "not a directory" : "no such directory"));
    return 2;
  }

  auto [service, err] = configserver::Server::Start(options);
  if (err) {
    textfmt::WriteStderr(textfmt::Sprintf("%s: %s\n", kTool.name, err.Text()));
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Whoever started it may need this line to find it.
  cli::Output out(kTool);
  out.Printf("%s\n", service->Address());
  if (out.Status() != 0) return out.Status();

  devconfig::NamespaceDir namespaces(dir, *service);
  auto next_scan = std::chrono::steady_clock::now();
  while (!g_stop) {
    if (std::chrono::steady_clock::now() >= next_scan) {
      for (const std::string& change : namespaces.Scan()) textfmt::WriteStderr(change + "\n");
      next_scan = std::chrono::steady_clock::now() + std::chrono::milliseconds(scan_ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}
