// The worker against Kafka over TLS (and SASL): it runs in a network
// namespace of the test's own, where the mock broker's advertised
// 127.0.0.1:<port> is a TLS endpoint that leads through a veth pair to the
// mock on the test side's loopback, so every connection of the client goes
// through the handshake. Redis, MariaDB and the configuration service are
// reached through plain relays on their own ports.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "testing/http/http_get.h"
#include "testing/kafka/sasl_front.h"
#include "testing/mariadb/mariadb.h"
#include "testing/netns/netns.h"
#include "testing/prometheus/exposition.h"
#include "testing/stack/stack.h"
#include "testing/tls/test_pki.h"
#include "testing/wait/eventually.h"
#include "tests/e2e/two_user_stream.h"

namespace e2e {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr auto kStartup = 30s;
constexpr auto kConsume = 60s;
constexpr int kMessages = 20;  // produced while a row's broker refuses, and as many after the mend
constexpr int kAdminPort = 9464;  // the worker's namespace is empty but for the relays

int PortOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

// One pair of namespaces for the whole binary: the shared MariaDB starts on
// the test side at its first use and stays there for the next test.
class Namespaces : public ::testing::Environment {
 public:
  void SetUp() override {
    auto [ns, err] = Netns::Make();
    ASSERT_FALSE(err) << err.Text();
    ns_ = std::move(ns);
  }
  void TearDown() override { ns_.reset(); }
  static Netns* Get() { return ns_.get(); }

 private:
  static inline std::unique_ptr<Netns> ns_;
};
const auto* const kNamespaces = ::testing::AddGlobalTestEnvironment(new Namespaces);

class SecuredKafka : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = Namespaces::Get();
    ASSERT_NE(ns_, nullptr) << "no network namespaces (see the environment's failure above)";
    // The broker's certificate, and one of an authority the worker does not trust.
    auto [pki, pki_err] = TestPki::Create();
    ASSERT_FALSE(pki_err) << pki_err.Text();
    pki_ = std::move(pki);
    auto [other, other_err] = TestPki::Create("another CA");
    ASSERT_FALSE(other_err) << other_err.Text();
    other_pki_ = std::move(other);
    auto [trusted, trusted_err] = pki_->Issue({"broker", {}, {"127.0.0.1"}});
    ASSERT_FALSE(trusted_err) << trusted_err.Text();
    trusted_ = trusted;
    auto [untrusted, untrusted_err] = other_pki_->Issue({"broker", {}, {"127.0.0.1"}});
    ASSERT_FALSE(untrusted_err) << untrusted_err.Text();
    untrusted_ = untrusted;
    stack_ = std::make_unique<Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
    for (const std::string& address : {stack_->Redis().Address(), stack_->Config().Address()}) {
      ASSERT_FALSE(ns_->Forward(PortOf(address)));
    }
    ASSERT_FALSE(ns_->Forward(MariaDB::Shared()->Port()));
    broker_port_ = PortOf(stack_->Kafka().Bootstraps());
    admin_ = ns_->WorkerAddress() + ":" + std::to_string(kAdminPort);
  }

  TlsEndpoint Trusted() const { return {trusted_.cert, trusted_.key}; }

  // Starts the worker in its namespace with these kafka keys ("" group: the stack's).
  void Start(const std::string& kafka_keys, const std::string& group = "") {
    StackSettings settings;
    settings.kafka_extra = kafka_keys;
    settings.group = group;
    stack_->Publish(settings);
    worker_ = stack_->StartWorker({{"TABLEMATES_ADMIN_ADDR", admin_}}, ns_->InWorker({}));
    ASSERT_TRUE(worker_->Started()) << worker_->Stderr();
    ASSERT_TRUE(worker_->WaitForStdout("====load config end", kStartup)) << worker_->Stdout();
  }

  int Ready() const {
    auto [reply, err] = HttpRequest(admin_, "/readyz");
    return err ? 0 : reply.status;
  }

  // What the error series counts for refused handshakes and logins.
  double AuthErrors() const {
    return Sample(Scrape(admin_), R"(tablemates_kafka_errors_total{reason="auth"})").value_or(-1);
  }

  // The n messages Messages(tag, n) have all left their keys.
  bool AllRecorded(const std::string& tag, int n) {
    const std::set<std::string> keys = Keys(stack_->Redis());
    for (int i = 0; i < n; ++i) {
      for (const std::string& key : KeysOf(tag, i)) {
        if (keys.count(key) == 0) return false;
      }
    }
    return true;
  }

  // A message through the broker reaches Redis.
  void ExpectRecorded(const std::string& first, const std::string& second) {
    ASSERT_FALSE(stack_->Produce({R"({"playUsers":")" + first + "," + second + R"("})"}));
    EXPECT_TRUE(Eventually([&] { return !stack_->Set("playUser_" + second).empty(); }, kConsume))
        << worker_->Stdout();
  }

  void StopWorker() {
    worker_->Signal(SIGINT);
    EXPECT_EQ(worker_->Wait(30s), 0) << worker_->Stdout() << worker_->Stderr();
  }

  Netns* ns_ = nullptr;
  std::unique_ptr<TestPki> pki_;
  std::unique_ptr<TestPki> other_pki_;
  CertFiles trusted_;
  CertFiles untrusted_;
  std::unique_ptr<Stack> stack_;
  std::unique_ptr<Process> worker_;
  int broker_port_ = 0;
  std::string admin_;
};

TEST_F(SecuredKafka, VerifiedTlsCarriesTheStream) {
  ASSERT_FALSE(ns_->Forward(broker_port_, 0, Trusted()));
  Start("  security_protocol: ssl\n  ssl_ca_file: " + pki_->CaFile() + "\n");
  EXPECT_NE(worker_->Stdout().find(" SecurityProtocol:ssl SslCAFile:" + pki_->CaFile() + "}"), std::string::npos)
      << worker_->Stdout();
  ASSERT_TRUE(worker_->WaitForStdout("kafka consumer rebalance", kConsume)) << worker_->Stdout();
  ExpectRecorded("6001", "6002");
  EXPECT_TRUE(Eventually([&] { return Ready() == 200; }, kConsume));
  EXPECT_GT(ns_->Connections(broker_port_), 0u);
  EXPECT_EQ(worker_->Stdout().find("kafka consumer error"), std::string::npos) << worker_->Stdout();
  EXPECT_EQ(AuthErrors(), 0);
  StopWorker();
}

// A broker that asks for a client certificate: the worker's, its key under a passphrase.
TEST_F(SecuredKafka, ClientCertificateWithAKeyPassphraseIsShown) {
  auto [client, err] = pki_->Issue({"tablemates", {}, {}});
  ASSERT_FALSE(err) << err.Text();
  const std::string key = pki_->Dir() + "/tablemates-key-locked.pem";
  const std::string passphrase = "key-pass-20240607";
  Process::Options options;
  options.argv = {"openssl", "pkey", "-in", client.key, "-aes256", "-passout", "pass:" + passphrase, "-out", key};
  Process openssl(std::move(options));
  ASSERT_EQ(openssl.Wait(30s), 0) << openssl.Stderr();
  TlsEndpoint asking = Trusted();
  asking.client_ca_file = pki_->CaFile();
  ASSERT_FALSE(ns_->Forward(broker_port_, 0, asking));
  Start("  security_protocol: ssl\n  ssl_ca_file: " + pki_->CaFile() + "\n  ssl_cert_file: " + client.cert +
        "\n  ssl_key_file: " + key + "\n  ssl_key_password: \"" + passphrase + "\"\n");
  EXPECT_NE(worker_->Stdout().find(" SslKeyPassword:******}"), std::string::npos) << worker_->Stdout();
  ASSERT_TRUE(worker_->WaitForStdout("kafka consumer rebalance", kConsume)) << worker_->Stdout();
  ExpectRecorded("6101", "6102");
  EXPECT_EQ(worker_->Stdout().find(passphrase), std::string::npos);
  EXPECT_EQ(worker_->Stdout().find("kafka consumer error"), std::string::npos) << worker_->Stdout();
  StopWorker();
}

// A broker certificate that does not verify: the consumer is made as for a
// broker that cannot be reached and tries again and again; the handshake
// error is one line while the error series keeps counting; the messages
// produced meanwhile are recorded once the broker shows a right certificate.
TEST_F(SecuredKafka, RefusedBrokerCertificateIsToldOnceAndWaitedOutUntilMended) {
  auto [elsewhere, elsewhere_err] = pki_->Issue({"broker-elsewhere", {"broker.example"}, {"10.213.250.1"}});
  ASSERT_FALSE(elsewhere_err) << elsewhere_err.Text();
  auto [expired, expired_err] = pki_->Issue({"broker-expired", {}, {"127.0.0.1"}, -48h, -24h});
  ASSERT_FALSE(expired_err) << expired_err.Text();
  struct Row {
    const char* what;
    CertFiles cert;
  };
  // The last two are of the worker's own authority: each is refused for its
  // names (not the 127.0.0.1 the worker dials) or its dates alone.
  const Row rows[] = {
      {"another authority", untrusted_},
      {"another name", elsewhere},
      {"expired a day ago", expired},
  };
  const std::string handshake = "SSL handshake failed";
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_FALSE(ns_->Forward(broker_port_, 0, {row.cert.cert, row.cert.key}));
    const std::size_t before = ns_->Connections(broker_port_);
    Start("  security_protocol: ssl\n  ssl_ca_file: " + pki_->CaFile() + "\n", "tablemates-tls-" + std::to_string(n));
    const std::string tag = "v" + std::to_string(n) + "w";
    ASSERT_FALSE(stack_->Produce(Messages(tag, kMessages)));
    ASSERT_TRUE(Eventually([&] { return ns_->Connections(broker_port_) >= before + 3; }, kConsume));
    EXPECT_TRUE(Eventually([&] { return AuthErrors() >= 2; }, kConsume)) << AuthErrors();
    EXPECT_EQ(Count(worker_->Stdout(), handshake), 1u) << worker_->Stdout();
    EXPECT_NE(worker_->Stdout().find("certificate verify failed"), std::string::npos) << worker_->Stdout();
    EXPECT_EQ(Ready(), 503);
    EXPECT_FALSE(AllRecorded(tag, 1));

    ASSERT_FALSE(ns_->Forward(broker_port_, 0, Trusted()));
    EXPECT_TRUE(Eventually([&] { return Ready() == 200; }, kConsume)) << worker_->Stdout();
    const std::string after = "v" + std::to_string(n) + "m";
    ASSERT_FALSE(stack_->Produce(Messages(after, kMessages)));
    EXPECT_TRUE(Eventually([&] { return AllRecorded(tag, kMessages) && AllRecorded(after, kMessages); }, kConsume))
        << worker_->Stdout();
    EXPECT_EQ(Count(worker_->Stdout(), handshake), 1u) << worker_->Stdout();
    StopWorker();
    ++n;
  }
}

struct SaslCase {
  const char* protocol;  // sasl_plaintext or sasl_ssl (TLS at the broker's address too)
  const char* mechanism;
};

// The front answers SASL for the broker; the worker's address of the broker
// leads to it (through TLS for sasl_ssl).
class SecuredKafkaSasl : public SecuredKafka {
 protected:
  static constexpr char kUser[] = "tm-user";
  static constexpr char kPassword[] = "tm-pass-20240607";

  std::unique_ptr<SaslFront> Front(const SaslCase& c, const std::string& password) {
    auto [front, err] = SaslFront::Start({stack_->Kafka().Bootstraps(), c.mechanism, kUser, password});
    EXPECT_FALSE(err) << err.Text();
    if (err) return nullptr;
    const bool tls = std::string(c.protocol) == "sasl_ssl";
    EXPECT_FALSE(ns_->Forward(broker_port_, front->Port(), tls ? Trusted() : TlsEndpoint{}));
    return std::move(front);
  }

  std::string Keys(const SaslCase& c) const {
    std::string keys = std::string("  security_protocol: ") + c.protocol + "\n  sasl_mechanism: " + c.mechanism +
                       "\n  sasl_username: " + kUser + "\n  sasl_password: \"" + kPassword + "\"\n";
    if (std::string(c.protocol) == "sasl_ssl") keys += "  ssl_ca_file: " + pki_->CaFile() + "\n";
    return keys;
  }
};

TEST_F(SecuredKafkaSasl, RightPasswordCarriesTheStream) {
  const SaslCase cases[] = {
      {"sasl_plaintext", "PLAIN"}, {"sasl_ssl", "SCRAM-SHA-256"}, {"sasl_ssl", "SCRAM-SHA-512"}};
  int n = 0;
  for (const SaslCase& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + c.mechanism);
    auto front = Front(c, kPassword);
    ASSERT_NE(front, nullptr);
    // A group per case: a group a member has just left rebalances only after its session time-out.
    Start(Keys(c), "tablemates-sasl-" + std::to_string(n));
    EXPECT_NE(worker_->Stdout().find(std::string("SaslUsername:") + kUser + " SaslPassword:******"),
              std::string::npos)
        << worker_->Stdout();
    ASSERT_TRUE(worker_->WaitForStdout("kafka consumer rebalance", kConsume)) << worker_->Stdout();
    const std::string user = std::to_string(8100 + 2 * n);
    ExpectRecorded(std::to_string(8101 + 2 * n), user);
    EXPECT_GE(front->Authenticated(), 1u);
    EXPECT_EQ(front->Refused(), 0u);
    EXPECT_EQ(worker_->Stdout().find("kafka consumer error"), std::string::npos) << worker_->Stdout();
    EXPECT_EQ(worker_->Stdout().find(kPassword), std::string::npos);
    StopWorker();
    ++n;
  }
}

// A refused login is waited out like a refused certificate.
TEST_F(SecuredKafkaSasl, WrongPasswordIsToldOnceAndWaitedOutUntilMended) {
  const SaslCase cases[] = {
      {"sasl_plaintext", "PLAIN"}, {"sasl_plaintext", "SCRAM-SHA-256"}, {"sasl_ssl", "SCRAM-SHA-512"}};
  const std::string refused = "SASL authentication error: Authentication failed: Invalid username or password";
  int n = 0;
  for (const SaslCase& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + c.mechanism);
    auto refusing = Front(c, "another-password");
    ASSERT_NE(refusing, nullptr);
    Start(Keys(c), "tablemates-sasl-wrong-" + std::to_string(n));
    const std::string tag = "s" + std::to_string(n) + "w";
    ASSERT_FALSE(stack_->Produce(Messages(tag, kMessages)));
    ASSERT_TRUE(Eventually([&] { return refusing->Refused() >= 3; }, kConsume)) << worker_->Stdout();
    EXPECT_TRUE(Eventually([&] { return AuthErrors() >= 2; }, kConsume)) << AuthErrors();
    EXPECT_EQ(Count(worker_->Stdout(), refused), 1u) << worker_->Stdout();
    EXPECT_EQ(Ready(), 503);
    EXPECT_EQ(refusing->Authenticated(), 0u);
    EXPECT_FALSE(AllRecorded(tag, 1));

    // The broker takes the worker's password now.
    auto taking = Front(c, kPassword);
    ASSERT_NE(taking, nullptr);
    EXPECT_TRUE(Eventually([&] { return Ready() == 200; }, kConsume)) << worker_->Stdout();
    const std::string after = "s" + std::to_string(n) + "m";
    ASSERT_FALSE(stack_->Produce(Messages(after, kMessages)));
    EXPECT_TRUE(Eventually([&] { return AllRecorded(tag, kMessages) && AllRecorded(after, kMessages); }, kConsume))
        << worker_->Stdout();
    EXPECT_GE(taking->Authenticated(), 1u);
    EXPECT_EQ(Count(worker_->Stdout(), refused), 1u) << worker_->Stdout();
    EXPECT_EQ(worker_->Stdout().find(kPassword), std::string::npos);
    EXPECT_EQ(Scrape(admin_).find(kPassword), std::string::npos);
    StopWorker();
    ++n;
  }
}

}  // namespace
}  // namespace e2e
