// A certificate problem of the Redis the worker records to over TLS, as the
// admin listener shows it: the tls error series rises, tablemates_redis_up
// is 0 and /readyz answers 503 until it is mended, then recording resumes
// with nothing lost.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/textfmt/textfmt.h"
#include "testing/http/http_get.h"
#include "testing/net/ports.h"
#include "testing/prometheus/exposition.h"
#include "testing/redis/tls_args.h"
#include "testing/stack/stack.h"
#include "testing/tls/test_pki.h"
#include "tests/e2e/two_user_stream.h"

namespace e2e {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr int kBefore = 300;  // recorded before the certificate goes bad
constexpr int kDuring = 300;  // produced while it is bad
// Series are looked up with their labels, spelled as in the /metrics text.
constexpr char kTlsErrors[] = R"(tablemates_redis_errors_total{reason="tls"})";
constexpr char kRecorded[] = R"(tablemates_messages_total{result="recorded"})";

CertFiles IssueOrFail(const TestPki& pki, const CertRequest& request) {
  auto [cert, err] = pki.Issue(request);
  EXPECT_FALSE(err) << err.Text();
  return cert;
}

CertRequest ForLoopback() {
  CertRequest request;
  request.name = "redis";
  request.ip_names = {"127.0.0.1"};
  return request;
}

// Set up through Prepare rather than SetUp, because the one test needs a new stack for each of its
// rows.
class RedisTlsMetrics : public ::testing::Test {
 protected:
  // Fresh certificates, a fresh stack and a Redis with the valid certificate.
  void Prepare() {
    auto [pki, err] = TestPki::Create();
    ASSERT_FALSE(err) << err.Text();
    pki_ = std::move(pki);
    auto [other, oerr] = TestPki::Create("another CA");
    ASSERT_FALSE(oerr) << oerr.Text();
    other_pki_ = std::move(other);
    valid_ = IssueOrFail(*pki_, ForLoopback());
    CertRequest expired = ForLoopback();
    expired.name = "redis-expired";
    // Offsets from now: valid from two days ago until one day ago. The worker's own authority
    // signs it, so expiry is the only thing wrong.
    expired.not_before = -std::chrono::hours(48);
    expired.not_after = -std::chrono::hours(24);
    expired_ = IssueOrFail(*pki_, expired);
    // The same request as for the valid certificate, so only the signer differs.
    of_other_ca_ = IssueOrFail(*other_pki_, ForLoopback());

    stack_ = std::make_unique<Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
    // Chosen once and kept over the restarts: the worker's configured address stays good while the
    // certificate behind it changes.
    tls_port_ = FreeLoopbackPort();
    RedisServerOptions options;
    options.extra_args = ServerArgs(valid_, pki_->CaFile());
    ASSERT_FALSE(stack_->RestartRedisWith(options));
    admin_ = FreeLoopbackAddress();
  }

  // A TLS port beside the plain one (the fixture's), and an append-only
  // file that keeps what was recorded across the restarts.
  std::vector<std::string> ServerArgs(const CertFiles& cert, const std::string& ca_file) const {
    std::vector<std::string> args = TlsServerArgs(tls_port_, cert, ca_file);
    // With fsync on always, a write is on disk before Redis replies, so a command the worker saw
    // answered survives the stop.
    for (const char* arg : {"--appendonly", "yes", "--appendfsync", "always"}) args.push_back(arg);
    return args;
  }
  void RestartServerWith(const CertFiles& cert, const std::string& ca_file) {
    ASSERT_FALSE(stack_->Redis().Stop());
    ASSERT_FALSE(stack_->Redis().Restart(ServerArgs(cert, ca_file)));
  }

  // ca_file is the authority the worker trusts, which need not be the one that signed the server's
  // certificate. The two-space indent places the keys inside the redis section.
  StackSettings Secured(const std::string& ca_file) const {
    StackSettings settings;
    settings.redis_addr = "127.0.0.1:" + std::to_string(tls_port_);
    settings.redis_keys = textfmt::Sprintf("  tls: true\n  tls_ca_file: %s\n", ca_file);
    return settings;
  }

  HttpReply Probe(const std::string& path) const { return HttpRequest(admin_, path).value; }
  // A series that is missing or unreadable becomes NAN, which fails ==, < and >= alike, so no
  // check passes for want of a value.
  double Scraped(const std::string& series) const { return Sample(Probe("/metrics").body, series).value_or(NAN); }

  std::unique_ptr<TestPki> pki_, other_pki_;
  CertFiles valid_, expired_, of_other_ca_;
  std::unique_ptr<Stack> stack_;
  int tls_port_ = 0;
  std::string admin_;
};

TEST_F(RedisTlsMetrics, CertificateProblemShowsUntilMendedAndLosesNothing) {
  struct Row {
    const char* name;
    std::function<void()> break_it;  // the server restarted with a certificate that fails
    const char* openssl_says;        // in the outage line
    std::function<void(Process&)> mend;
  };
  // The rows are built before Prepare has run. The lambdas capture this and read the certificates
  // and the stack only when called, so each sees those of its own row.
  const std::vector<Row> rows = {
      {"expired certificate", [this] { RestartServerWith(expired_, pki_->CaFile()); }, "certificate has expired",
       [this](Process&) { RestartServerWith(valid_, pki_->CaFile()); }},
      // Mended on the worker's side: a reload to the authority that signed it.
      {"certificate of another authority", [this] { RestartServerWith(of_other_ca_, other_pki_->CaFile()); },
       "certificate verify failed",
       [this](Process& worker) {
         // The server keeps its certificate; only the trusted authority in the worker's settings
         // changes.
         stack_->Publish(Secured(other_pki_->CaFile()));
         EXPECT_TRUE(worker.WaitForStdout("redis config upgrade success", 60s)) << worker.Stdout();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Keys and counters start from zero in each row, so the exact totals below hold for both.
    Prepare();
    stack_->Publish(Secured(pki_->CaFile()));
    auto worker = stack_->StartWorker({{"TABLEMATES_ADMIN_ADDR", admin_}});
    // Ready first, so that the later failure comes from the changed certificate and not from the
    // start.
    ASSERT_TRUE(Eventually([&] { return Probe("/readyz").status == 200; }, 60s)) << worker->Stdout();
    // The series must be exposed at 0 before any error; a missing one would be NAN and fail.
    EXPECT_EQ(Scraped(kTlsErrors), 0);

    ASSERT_FALSE(stack_->Produce(Messages("a", kBefore)));
    // Waits on the counter rather than on the keys: a key exists from its ZADD on, before its
    // EXPIRE is done. The first batch is thus complete when the server goes down.
    ASSERT_TRUE(Eventually([&] { return Scraped(kRecorded) == kBefore; }, 60s)) << worker->Stdout();
    row.break_it();
    ASSERT_FALSE(stack_->Produce(Messages("b", kDuring)));

    ASSERT_TRUE(worker->WaitForStdout("playuser redis tls, retrying ", 60s)) << worker->Stdout();
    // More than one error shows that the worker goes on trying, although the outage is not over.
    EXPECT_TRUE(Eventually([&] { return Scraped(kTlsErrors) >= 3; }, 60s)) << Scraped(kTlsErrors);
    EXPECT_EQ(Scraped("tablemates_redis_up"), 0);
    const HttpReply ready = Probe("/readyz");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body, "redis is down: tls\n");
    // Fewer than 600 recorded: part of the second batch is still waiting, so the recovery has
    // something to prove.
    EXPECT_LT(Scraped(kRecorded), kBefore + kDuring);
    const std::string out = worker->Stdout();
    const auto line = out.find("playuser redis tls, retrying ");
    // The search is cut to the outage line itself, so OpenSSL's text elsewhere in the output does
    // not count.
    EXPECT_NE(out.substr(line, out.find('\n', line) - line).find(row.openssl_says), std::string::npos) << out;

    row.mend(*worker);
    // 600 messages of two users each make 1200 keys, the tags a and b keeping the two batches
    // apart.
    EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == 2 * (kBefore + kDuring); }, 120s))
        << "recorded " << stack_->DBSize() / 2 << " of " << kBefore + kDuring << "\n" << worker->Stdout();
    EXPECT_TRUE(Eventually([&] { return Probe("/readyz").status == 200; }, 30s)) << Probe("/readyz").body;
    EXPECT_EQ(Scraped("tablemates_redis_up"), 1);
    // Exactly 600: the messages held up by the outage are counted once, however often their
    // commands were tried.
    EXPECT_EQ(Scraped(kRecorded), kBefore + kDuring);
    // The errors stay counted after the recovery, unlike tablemates_redis_up, which returns to 1.
    EXPECT_GE(Scraped(kTlsErrors), 3) << "a counter";
    EXPECT_TRUE(worker->WaitForStdout("playuser redis answers again", 30s)) << worker->Stdout();
    worker->Signal(SIGINT);
    EXPECT_EQ(worker->Wait(30s), 0);
  }
}

}  // namespace
}  // namespace e2e
