#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/http/client.h"
#include "platform/http/escape.h"
#include "platform/http/redact.h"
#include "testing/net/ports.h"
#include "testing/tls/test_pki.h"

namespace {

using namespace std::chrono_literals;

TEST(QueryEscape, KeepsUnreservedBytesAndEscapesTheRest) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"application.yaml", "application.yaml"},
      {"+/?&=%#", "%2B%2F%3F%26%3D%25%23"},
      {R"([{"namespaceName":"a","notificationId":-1}])",
       "%5B%7B%22namespaceName%22%3A%22a%22%2C%22notificationId%22%3A-1%7D%5D"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(http::QueryEscape(c.in), c.want) << c.in;
}

TEST(RedactURL, MasksTheUserinfoOnly) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"http://10.0.0.5:8080/configs/a/b/c?ip=1", "http://10.0.0.5:8080/configs/a/b/c?ip=1"},
      {"http://tm:s3cret@10.0.0.5:8080/configs/a", "http://******@10.0.0.5:8080/configs/a"},
      {"http://only-user@host/x", "http://******@host/x"},
      {"http://tm:p@ss/w#rd@host/x?q=%40", "http://******@host/x?q=%40"},  // unescaped '@' and '/' in the password
      {"tm:s3cret@10.0.0.5:8080", "******@10.0.0.5:8080"},                  // the confcenter_ip form
      {"10.0.0.5:8080", "10.0.0.5:8080"},
  };
  for (const Case& c : cases) EXPECT_EQ(http::RedactURL(c.in), c.want) << c.in;
}

// A loopback server for the client: routes set up by each test.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.set_keep_alive_max_count(1);
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server_.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("dropped body", "text/plain");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(2048, 'x'), "text/plain");
    });
    server_.Get("/echo.*", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.target + "|" + req.get_header_value("Timestamp") + "|" + req.get_header_value("X-Two"),
                      "text/plain");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    server_.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, 10s, [&] { return released_; });
      res.set_content("late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(HttpClientTest, KeepsTheBodyOfStatus200Only) {
  http::Client client(2s);
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"/ok", 200, "hello"},
      {"/status/304", 304, ""},
      {"/status/404", 404, ""},
      {"/status/500", 500, ""},
      {"/redirect", 200, "hello"},
  };
  for (const Case& c : cases) {
    auto [res, err] = client.Get(Url(c.path));
    ASSERT_FALSE(err) << c.path << ": " << err.Text();
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
  }
}

TEST_F(HttpClientTest, PathIsSentAsWritten) {
  http::Client client(2s);
  for (const std::string target : {"/echo/..", "/echo/.", "/echo/a/../b/./c", "/echo/app/../..?q=..&r=.",
                                   "/echo/%2E%2E/x"}) {
    auto [res, err] = client.Get(Url(target));
    ASSERT_FALSE(err) << target << ": " << err.Text();
    EXPECT_EQ(res.body, target + "||");
  }
}

TEST_F(HttpClientTest, SendsTheGivenHeadersAndThePathAsWritten) {
  http::Client client(2s);
  auto [res, err] = client.Get(Url("/echo/./a/../b?q=%5B%5D&r=+"), {{"Timestamp", "17"}, {"X-Two", "a b:c"}});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(res.body, "/echo/./a/../b?q=%5B%5D&r=+|17|a b:c");
  EXPECT_EQ(client.Get(Url("/echo")).value.body, "/echo||");
}

TEST_F(HttpClientTest, HeadersThatWouldSmuggleALineAreRefused) {
  http::Client client(2s);
  const http::Headers bad[] = {
      {{"X-Two", "a\r\nX-Three: b"}},
      {{"X-Two", "a\nb"}},
      {{"X-Two: a\r\nX", "b"}},
      {{"", "b"}},
  };
  for (const auto& headers : bad) {
    auto [res, err] = client.Get(Url("/echo"), headers);
    ASSERT_TRUE(err) << headers[0].first;
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid) << err.Text();
  }
}

TEST_F(HttpClientTest, BodyBeyondTheLimitFails) {
  http::Client small(2s, 1024);
  auto [res, err] = small.Get(Url("/big"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kProtocol);
  EXPECT_NE(err.Text().find("larger than 1024 bytes"), std::string::npos) << err.Text();
  // Status other than 200 bodies are never kept, so they never hit the limit.
  http::Client tiny(2s, 1);
  EXPECT_FALSE(tiny.Get(Url("/status/404")).err);
}

TEST_F(HttpClientTest, WholeRequestTimeOut) {
  http::Client client(300ms);
  const auto start = std::chrono::steady_clock::now();
  auto [res, err] = client.Get(Url("/hold"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kTimeout) << err.Text();
  EXPECT_TRUE(err.Retryable());
  EXPECT_LT(took, 5s);
}

TEST_F(HttpClientTest, StopTokenCutsARequestShort) {
  http::Client client(30s);
  std::stop_source abort;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    abort.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto [res, err] = client.Get(Url("/hold"), abort.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kState) << err.Text();
  EXPECT_LT(took, 5s);
}

TEST(HttpClient, UnreachableAndMalformed) {
  // Nothing listens there.
  const testsupport::ClosedPort closed;
  const int port = closed.Port();
  http::Client client(2s);
  auto [res, err] = client.Get("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kUnavailable) << err.Text();
  EXPECT_EQ(client.Get("ftp://127.0.0.1/x").err.kind(), errors::Kind::kInvalid);

  // The error text shows the URL masked and cut, the reason in full.
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string query(20000, 'n');
  auto [res2, err2] = client.Get("http://tm:s3cret@" + address + "/x?q=" + query);
  ASSERT_TRUE(err2);
  const std::string text = err2.Text();
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  const std::string shown = "http://******@" + address + "/x?q=" + query;
  ASSERT_EQ(text.substr(0, 4 + 4096), "GET " + shown.substr(0, 4096));
  const std::string cut = "…(+" + std::to_string(shown.size() - 4096) + " bytes): ";
  EXPECT_EQ(text.substr(4 + 4096, cut.size()), cut) << text.substr(4000);
  EXPECT_LT(text.size(), 4096u + 300u);
}

// An https server with a certificate of the test's authority that names
// 127.0.0.1 only.
class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [pki, err] = testsupport::TestPki::Create();
    ASSERT_FALSE(err) << err.Text();
    pki_ = std::move(pki);
    auto [other, oerr] = testsupport::TestPki::Create("another CA");
    ASSERT_FALSE(oerr) << oerr.Text();
    other_ = std::move(other);
    auto [files, ierr] = pki_->Issue({"server", {}, {"127.0.0.1"}});
    ASSERT_FALSE(ierr) << ierr.Text();
    server_ = std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->set_keep_alive_max_count(1);
    server_->Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server_->Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/ok");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::unique_ptr<testsupport::TestPki> pki_;
  std::unique_ptr<testsupport::TestPki> other_;  // signed nothing the server shows
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpsClientTest, TheServersCertificateAndNameAreVerified) {
  struct Case {
    const char* name;
    std::string host;
    std::string ca_file;
    std::string error;  // "": answered
  };
  const std::string missing = pki_->Dir() + "/missing.pem";
  const Case cases[] = {
      {"the authority that signed it", "127.0.0.1", pki_->CaFile(), ""},
      {"another authority", "127.0.0.1", other_->CaFile(), "SSL certificate problem: "},
      {"the system's authorities", "127.0.0.1", "", "SSL certificate problem: "},
      {"a name the certificate does not hold", "localhost", pki_->CaFile(),
       "SSL: no alternative certificate subject name matches target host name 'localhost'"},
      {"an authority file that is not there", "127.0.0.1", missing, "error setting certificate file: " + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const http::Client client(5s, http::kDefaultMaxBody, c.ca_file);
    const std::string url = "https://" + c.host + ":" + std::to_string(port_) + "/ok";
    auto [res, err] = client.Get(url);
    if (c.error.empty()) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.body, "hello");
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text().substr(0, url.size() + 6), "GET " + url + ": ") << err.Text();
      EXPECT_NE(err.Text().find(c.error), std::string::npos) << err.Text();
      EXPECT_EQ(err.Text().find('\n'), std::string::npos) << err.Text();
    }
  }
}

TEST_F(HttpsClientTest, RedirectIntoPlainTextIsNotFollowed) {
  const http::Client client(5s, http::kDefaultMaxBody, pki_->CaFile());
  auto [res, err] = client.Get("https://127.0.0.1:" + std::to_string(port_) + "/to-plain");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kInvalid) << err.Text();
}

}  // namespace
