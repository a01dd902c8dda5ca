// The admin listener on real loopback sockets: probes while other
// connections hold on, the exposition's headers, the start's failures.
#include "pkg/metrics/admin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/http/http_get.h"
#include "testing/net/ports.h"
#include "testing/net/tcp_client.h"

namespace metrics {
namespace {

using namespace std::chrono_literals;

// The value of a header in a raw response, "" when it has none.
std::string Header(const std::string& response, const std::string& name) {
  // With no blank line find gives npos, and the whole response counts as the head.
  const std::string head = response.substr(0, response.find("\r\n\r\n"));
  // The line break in front ties the name to the start of a line, so "Type" does not match inside
  // "Content-Type". The match is case-sensitive.
  const auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  // The 4 skips the line break before the name and the ": " after it.
  const auto start = at + name.size() + 4;
  // The head ends without a line break, so for its last header find gives npos; the length is then
  // huge and substr cuts it at the end of the head.
  return head.substr(start, head.find("\r\n", start) - start);
}

std::string Body(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

TEST(AdminServer, ProbesAnswerWhileIdleAndSlowConnectionsHoldOn) {
  // Held connections are never timed out here: whatever answers, answers
  // beside them.
  Registry registry;
  // Both are declared before the server and so destroyed after it, since the server reads them at
  // each request.
  const Sources sources;
  auto [server, err] =
      AdminServer::Start({testsupport::FreeLoopbackAddress(), "1", std::chrono::minutes(10)}, registry, sources);
  ASSERT_FALSE(err) << err.Text();
  std::vector<std::unique_ptr<testsupport::TcpClient>> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<testsupport::TcpClient>(server->Address()));
    ASSERT_TRUE(held.back()->Connected());
    // Half send nothing, half the start of a request.
    if (i % 2 == 1) {
      // The blank line that ends the headers is missing, so the server has no complete request to
      // answer.
      ASSERT_TRUE(held.back()->Send("GET /healthz HTTP/1.1\r\nHost: a\r\n"));
    }
  }
  // With 32 held connections at one thread each, a thread must be left for the probes; lowering
  // kAdminThreads to 32 or less fails here first.
  ASSERT_LT(held.size(), static_cast<std::size_t>(kAdminThreads));
  for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
    auto [reply, probe_err] = testsupport::HttpRequest(server->Address(), path, "GET", 10s);
    EXPECT_FALSE(probe_err) << path << ": " << probe_err.Text();
    // Nothing has reported Redis up or the consumer joined, so /readyz says 503. That still counts
    // as a prompt answer.
    EXPECT_EQ(reply.status, std::string(path) == "/readyz" ? 503 : 200) << path;
  }
  // Checked after the probes, so that dropping held connections to make room for them would show.
  for (const auto& c : held) EXPECT_TRUE(c->Quiet()) << "a held connection was answered or let go";
}

TEST(AdminServer, MetricsAnswerHeadLikeGetInTheExpositionType) {
  Registry registry;
  const Sources sources;
  auto [server, err] = AdminServer::Start({testsupport::FreeLoopbackAddress(), "1"}, registry, sources);
  ASSERT_FALSE(err) << err.Text();
  // Opens a new connection for each request. A failed read becomes "", which the checks on the
  // status line then reject.
  const auto exchange = [&](const std::string& method, const std::string& path) {
    const testsupport::TcpClient c(server->Address());
    EXPECT_TRUE(c.Send(method + " " + path + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    return c.ReadToEnd(10s).value_or("");
  };
  const std::string get = exchange("GET", "/metrics");
  const std::string head = exchange("HEAD", "/metrics");
  ASSERT_TRUE(get.starts_with("HTTP/1.1 200 OK\r\n")) << get;
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_EQ(Header(get, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(Header(head, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(Header(get, "Content-Length"), std::to_string(Body(get).size()));
  // The process figures are read at each request: their digits may differ.
  const long head_length = std::atol(Header(head, "Content-Length").c_str());
  // atol makes 0 of a missing header, so a HEAD reply without a length would differ by the whole
  // size of the GET body and fail below.
  const long get_length = std::atol(Header(get, "Content-Length").c_str());
  EXPECT_LE(std::labs(head_length - get_length), 32) << Header(head, "Content-Length") << " vs " << get_length;
  EXPECT_EQ(Body(head), "");
  // The start was given a version but no revision, hence "unknown".
  EXPECT_NE(Body(get).find("tablemates_build_info{revision=\"unknown\",version=\"1\"} 1"), std::string::npos) << get;
  EXPECT_EQ(Body(get).find("exposer_"), std::string::npos) << "the library's own series are gone";

  for (const char* path : {"/healthz", "/readyz", "/nothing"}) {
    // Covers a 200, a 503 and an unknown path: the version parameter belongs to the exposition's
    // type alone.
    EXPECT_EQ(Header(exchange("GET", path), "Content-Type"), "text/plain; charset=utf-8") << path;
  }
  const std::string post = exchange("POST", "/metrics");
  EXPECT_TRUE(post.starts_with("HTTP/1.1 405 Method Not Allowed\r\n")) << post;
  EXPECT_EQ(Header(post, "Allow"), "GET, HEAD");
}

TEST(AdminServer, AStartThatFailsSaysWhy) {
  // Holds its port until the test ends, so the first two cases find it in use.
  const testsupport::ListeningPort taken;
  ASSERT_TRUE(taken.Listening());
  const std::string port = std::to_string(taken.Port());
  struct Case {
    std::string address;
    std::string text;
  };
  const Case cases[] = {
      {taken.Address(), "address in use"},
      {"0.0.0.0:" + port, "address in use"},
      // TEST-NET-1: an address of no host here.
      {"192.0.2.1:" + port, "cannot assign requested address"},
      {"no-such-host.invalid:" + port, "cannot resolve no-such-host.invalid: "},
  };
  for (const Case& c : cases) {
    Registry registry;
    const Sources sources;
    auto [server, err] = AdminServer::Start({c.address, "1"}, registry, sources);
    EXPECT_EQ(server, nullptr) << c.address;
    // kUnavailable only when no resolver answers at all.
    const bool no_resolver = err.kind() == errors::Kind::kUnavailable && c.address.starts_with("no-such-host");
    EXPECT_TRUE(err.kind() == errors::Kind::kFailed || no_resolver) << c.address << ": " << err.Text();
    // rfind from position 0 tests for a prefix. What follows it, such as the resolver's own words,
    // is left open.
    EXPECT_EQ(err.Text().rfind("admin listener on " + c.address + ": " + c.text, 0), 0u) << err.Text();
  }
}

TEST(AdminServer, ANameListensOnTheAddressItResolvedTo) {
  const std::string free = testsupport::FreeLoopbackAddress();
  // Cuts after the last colon, leaving the port to combine with a name.
  const std::string port = free.substr(free.rfind(':') + 1);
  Registry registry;
  const Sources sources;
  auto [server, err] = AdminServer::Start({"localhost:" + port, "1"}, registry, sources);
  ASSERT_FALSE(err) << err.Text();
  // The address reported is the numeric one, not the name given.
  EXPECT_EQ(server->Address(), "127.0.0.1:" + port);
  auto [reply, probe_err] = testsupport::HttpRequest(server->Address(), "/healthz");
  EXPECT_FALSE(probe_err) << probe_err.Text();
  EXPECT_EQ(reply.status, 200);
}

}  // namespace
}  // namespace metrics
