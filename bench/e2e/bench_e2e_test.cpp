// The consumers of bench_e2e are only comparable if they send the same
// commands: the synchronous baseline, the Python peer and the plain pipelined
// peer are checked against the recorder itself on a real redis-server,
// through its MONITOR feed, each over plain text and over TLS (--tls).
#include <ctime>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/args.h"
#include "bench/e2e/key_watch.h"
#include "bench/e2e/plain_redis.h"
#include "bench/e2e/proc_status.h"
#include "bench/e2e/redis_target.h"
#include "bench/e2e/sync_baseline.h"
#include "bench/e2e/workload.h"
#include "internal/handler/kafkaplayuser/togetherPlay.h"
#include "pkg/redis/redis.h"
#include "platform/textfmt/textfmt.h"
#include "testing/kafka/producer.h"
#include "testing/net/ports.h"
#include "testing/process/process.h"
#include "testing/redis/redis_server.h"
#include "testing/redis/tls_args.h"
#include "testing/tls/test_pki.h"
#include "devservices/kafkamock/mock_cluster.h"

namespace bench_e2e {
namespace {

using namespace std::chrono_literals;
using Commands = std::vector<std::vector<std::string>>;

// User lists every consumer must handle alike: several users, one alone, an
// empty entry, a repeated user, a leading space.
const std::vector<std::vector<std::string>> kLists = {
    {"1001", "1002", "1003"}, {"3001"}, {"4001", "", "4002"}, {"5001", "5002", "5001"}, {"6001", " 6002"},
};

// The ZADD and EXPIRE commands of a feed, scores replaced by "T" once they
// are checked to be whole seconds.
Commands Writes(const Commands& feed) {
  // The feed comes back in its own order with everything but these two commands dropped, so
  // connection chatter can't upset a comparison. {"zadd", "playUser_1", "1700000000", "2"} becomes
  // {"ZADD", "playUser_1", "T", "2"}, which makes runs made in different seconds compare equal.
  Commands out;
  for (auto cmd : feed) {
    if (cmd.empty()) continue;
    // Clients may spell a command in either case, and MONITOR shows the spelling that was sent.
    std::transform(cmd[0].begin(), cmd[0].end(), cmd[0].begin(), [](unsigned char c) { return std::toupper(c); });
    if (cmd[0] == "ZADD") {
      // Scores sit at the even indexes from 2 on, after the command and the key, each followed by
      // its member. A score with a sign or a fraction keeps its text, so it can't match a "T" on
      // the other side.
      for (std::size_t i = 2; i < cmd.size(); i += 2) {
        const bool whole = !cmd[i].empty() && std::all_of(cmd[i].begin(), cmd[i].end(), ::isdigit);
        if (whole) cmd[i] = "T";
      }
    } else if (cmd[0] != "EXPIRE") {
      continue;
    }
    out.push_back(std::move(cmd));
  }
  return out;
}

// The fixture keeps one CA and one server certificate for the whole suite, and gives each test a
// fresh redis-server, so no keys carry over from one test to the next.
class BenchE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto [pki, err] = testsupport::TestPki::Create();
    ASSERT_FALSE(err) << err.Text();
    testsupport::CertRequest request;
    request.name = "redis";
    request.ip_names = {"127.0.0.1"};
    auto [cert, ierr] = pki->Issue(request);
    ASSERT_FALSE(ierr) << ierr.Text();
    // Stored only once the certificate is issued too: a failed ASSERT above returns early and
    // leaves pki_ null, which SetUp checks for.
    pki_ = std::move(pki);
    cert_ = cert;
  }
  static void TearDownTestSuite() { pki_.reset(); }

  // A server with a TLS port beside the plain one; the recorder on the plain one.
  void SetUp() override {
    ASSERT_NE(pki_, nullptr);
    // The port has to be chosen before the start, because the server learns it from its command
    // line.
    tls_port_ = testsupport::FreeLoopbackPort();
    testsupport::RedisServerOptions options;
    options.extra_args = testsupport::TlsServerArgs(tls_port_, cert_, pki_->CaFile());
    auto [server, err] = testsupport::RedisServer::Start(options);
    ASSERT_FALSE(err) << err.Text();
    server_ = std::move(server);
    // Send takes only a message value, so the recorder must be pointed at this test's server here,
    // before Recorded runs.
    ASSERT_FALSE(redis::Init(server_->Address(), "", 0, 0, 0));
  }

  // The same server as the bench reaches it: plain, and over TLS.
  std::vector<RedisTarget> Targets() const {
    // The order matters: TlsConnectionVerifiesTheServer takes the TLS target as element 1.
    RedisTarget plain, tls;
    plain.port = server_->Port();
    tls.port = tls_port_;
    tls.ca_file = pki_->CaFile();
    return {plain, tls};
  }
  static std::string Which(const RedisTarget& target) { return target.Tls() ? "tls" : "plain"; }

  Commands Drain(testsupport::RedisMonitor& monitor) {
    // EXPECT rather than ASSERT, here and in Recorded, since a fatal assertion needs a function
    // that returns void.
    auto [feed, err] = monitor.Drain();
    EXPECT_FALSE(err) << err.Text();
    return Writes(feed);
  }

  // What the recorder sends for these values.
  Commands Recorded(const std::vector<std::string>& values) {
    // The monitor must be open before the first Send, as MONITOR reports only commands run after
    // it starts. It covers the whole server, so the tests can also watch TLS clients through it.
    auto [monitor, err] = testsupport::RedisMonitor::Open(*server_);
    EXPECT_FALSE(err) << err.Text();
    if (err) return {};
    for (const auto& v : values) {
      auto [handled, send_err] = kafkaplayuser::Send(v);
      // Values that name nobody or aren't JSON must be reported as handled too; the peer tests
      // pass such values through here.
      EXPECT_TRUE(handled);
      EXPECT_FALSE(send_err) << send_err.Text();
    }
    return Drain(*monitor);
  }

  static inline std::unique_ptr<testsupport::TestPki> pki_;
  static inline testsupport::CertFiles cert_;
  int tls_port_ = 0;
  std::unique_ptr<testsupport::RedisServer> server_;
};

TEST_F(BenchE2E, SyncBaselineSendsWhatTheRecorderSends) {
  const Workload workload = FromUserLists(kLists);
  const Commands want = Recorded(workload.values);
  // Without this, two empty feeds would compare equal and the test would pass with nothing sent.
  ASSERT_FALSE(want.empty());

  for (const RedisTarget& target : Targets()) {
    SCOPED_TRACE(Which(target));
    // Opened anew for each target, after the recorder has finished, so the feed holds this run's
    // commands alone.
    auto [monitor, merr] = testsupport::RedisMonitor::Open(*server_);
    ASSERT_FALSE(merr) << merr.Text();
    auto [conn, cerr] = target.Connect();
    ASSERT_FALSE(cerr) << cerr.Text();
    ASSERT_FALSE(RunSyncBaseline(*conn, workload));
    // The whole sequence is compared, so the order and number of the EXPIREs count as well as the
    // ZADDs.
    EXPECT_EQ(Drain(*monitor), want);
  }
}

// Over TLS the bench's connection refuses a server its CA did not sign.
TEST_F(BenchE2E, TlsConnectionVerifiesTheServer) {
  auto [other, err] = testsupport::TestPki::Create("another CA");
  ASSERT_FALSE(err) << err.Text();
  // Only the CA file differs from the working TLS target, so a refusal can come only from the
  // check of the signer.
  RedisTarget target = Targets()[1];
  target.ca_file = other->CaFile();
  auto [conn, cerr] = target.Connect();
  EXPECT_EQ(cerr.kind(), errors::Kind::kTls) << cerr.Text();
  // The kind alone would also fit other TLS failures; OpenSSL's wording pins it to the certificate
  // check.
  EXPECT_NE(cerr.Text().find("certificate verify failed"), std::string::npos) << cerr.Text();
}

TEST_F(BenchE2E, PythonPeerSendsWhatTheRecorderSendsAndExitsAfterItsMessages) {
  testsupport::Process probe({{"/usr/bin/python3", "-c", "import confluent_kafka, redis"}, {}, {}, ""});
  // No exit within 30 s gives no value, which becomes -1 and skips the test just as a failed
  // import does.
  if (probe.Wait(30s).value_or(-1) != 0) GTEST_SKIP() << "python3-confluent-kafka or python3-redis missing";

  std::vector<std::string> values = FromUserLists(kLists).values;
  // Values that take parsing: commas at the ends (only commas are trimmed),
  // and messages naming nobody.
  for (const char* v : {R"({"playUsers":",2001,2002,"})", R"({"playUsers":", 7001,"})", R"({"playUsers":",,,"})", "not json at all",
                        R"({"playUsers":7})", R"({"uuid":"x"})", R"([1,2])", ""}) {
    values.emplace_back(v);
  }
  const Commands want = Recorded(values);

  // One partition keeps the messages in the order they were produced, which the exact comparison
  // of the feeds relies on.
  auto [cluster, kerr] = kafkamock::MockCluster::Start(1, {{"playuser", 1}});
  ASSERT_FALSE(kerr) << kerr.Text();
  auto [producer, perr] = testsupport::KafkaProducer::Create(cluster->Bootstraps());
  ASSERT_FALSE(perr) << perr.Text();
  for (const auto& v : values) ASSERT_FALSE(producer->Produce("playuser", v));
  // All messages must be in the topic before a peer starts, since it exits only after handling
  // values.size() of them.
  ASSERT_FALSE(producer->Flush());

  for (const RedisTarget& target : Targets()) {
    SCOPED_TRACE(Which(target));
    auto [monitor, merr] = testsupport::RedisMonitor::Open(*server_);
    ASSERT_FALSE(merr) << merr.Text();
    // Each target gets its own consumer group, because both runs read the same topic from its
    // start. In a shared group the second peer would resume after the offsets committed by the
    // first and wait for messages that never come.
    std::vector<std::string> argv = {"/usr/bin/python3", BENCH_E2E_PEER_SCRIPT, "--bootstrap", cluster->Bootstraps(),
                                     "--topic", "playuser", "--group", "peer-test-" + Which(target), "--redis",
                                     target.Address(), "--messages", std::to_string(values.size())};
    for (const std::string& a : target.PeerArgs()) argv.push_back(a);
    testsupport::Process peer({argv, {}, {}, ""});
    ASSERT_TRUE(peer.Started());
    // Draining waits until the peer has exited, so the feed can't miss writes still on their way.
    // A missing status means the time ran out, while a nonzero one means the peer itself failed.
    const auto status = peer.Wait(60s);
    ASSERT_TRUE(status.has_value()) << "the peer did not exit: " << peer.Stderr();
    ASSERT_EQ(*status, 0) << peer.Stderr();
    EXPECT_EQ(Drain(*monitor), want);
  }
}

// (c) sends the ZADDs the recorder sends, in message order, and an EXPIRE
// for each key the recorder gives one; how many EXPIREs depends on how the
// messages fall into batches.
TEST_F(BenchE2E, PlainPipelinedPeerWritesWhatTheRecorderWrites) {
  std::vector<std::string> values = FromUserLists(kLists).values;
  for (const char* v : {R"({"playUsers":",2001,2002,"})", R"({"playUsers":",,,"})", "not json at all",
                        R"({"playUsers":7})", R"({"uuid":"x"})", ""}) {
    // Trimming turns ",2001,2002," into two users, so playUser_2001 gets 2002 and playUser_2002
    // gets 2001. The values after it write nothing, yet still count towards --messages.
    values.emplace_back(v);
  }
  // The set drops the order and repeats of the EXPIREs. For users 5001, 5002, 5001 the peer sends
  // three ZADDs, one per entry, but two EXPIREs, one per distinct key; the same key in a later
  // batch gets another.
  const auto split = [](const Commands& writes) {
    Commands zadds;
    std::set<std::vector<std::string>> expires;
    for (const auto& cmd : writes) {
      if (cmd[0] == "ZADD") {
        zadds.push_back(cmd);
      } else {
        // Writes lets through only ZADD and EXPIRE, so whatever lands here is an EXPIRE.
        expires.insert(cmd);
      }
    }
    return std::pair{zadds, expires};
  };
  const auto [want_zadds, want_expires] = split(Recorded(values));
  ASSERT_FALSE(want_zadds.empty());

  auto [cluster, kerr] = kafkamock::MockCluster::Start(1, {{"playuser", 1}});
  ASSERT_FALSE(kerr) << kerr.Text();
  auto [producer, perr] = testsupport::KafkaProducer::Create(cluster->Bootstraps());
  ASSERT_FALSE(perr) << perr.Text();
  for (const auto& v : values) ASSERT_FALSE(producer->Produce("playuser", v));
  ASSERT_FALSE(producer->Flush());

  for (const RedisTarget& target : Targets()) {
    SCOPED_TRACE(Which(target));
    auto [monitor, merr] = testsupport::RedisMonitor::Open(*server_);
    ASSERT_FALSE(merr) << merr.Text();
    std::vector<std::string> argv = {BENCH_E2E_CPEER, "--bootstrap", cluster->Bootstraps(), "--topic", "playuser",
                                     "--group", "cpeer-test-" + Which(target), "--redis", target.Address(),
                                     "--messages", std::to_string(values.size())};
    // The peer reads its arguments as name and value pairs and refuses unknown names, so these
    // must come as pairs too.
    for (const std::string& a : target.PeerArgs()) argv.push_back(a);
    testsupport::Process peer({argv, {}, {}, ""});
    ASSERT_TRUE(peer.Started());
    const auto status = peer.Wait(60s);
    ASSERT_TRUE(status.has_value()) << "(c) did not exit: " << peer.Stderr();
    ASSERT_EQ(*status, 0) << peer.Stderr();
    const auto [zadds, expires] = split(Drain(*monitor));
    EXPECT_EQ(zadds, want_zadds);
    EXPECT_EQ(expires, want_expires);
  }
}

TEST_F(BenchE2E, WatchKeysEndsOnAllKeysAndFailsRatherThanWaitForever) {
  // The watcher and the writer run on two threads at once, so each has a connection of its own.
  auto [watch, err] = PlainRedis::Connect("127.0.0.1", server_->Port());
  ASSERT_FALSE(err) << err.Text();
  WatchOptions fast;
  fast.interval = 5ms;
  // The writer pauses 10 ms between keys, far below both 200 ms limits, so steady progress isn't
  // taken for a stall.
  fast.start_timeout = 200ms;
  fast.stall_timeout = 200ms;

  std::thread writer([port = server_->Port()] {
    auto [conn, cerr] = PlainRedis::Connect("127.0.0.1", port);
    if (cerr) return;
    for (int i = 0; i < 20; ++i) {
      (void)conn->Command({"SET", textfmt::Sprintf("k%d", i), "v"});  // load only: a failed write changes nothing measured
      std::this_thread::sleep_for(10ms);
    }
  });
  int opened = 0;
  fast.on_open = [&] { ++opened; };
  auto [window, werr] = WatchKeys(*watch, 20, [] { return true; }, fast);
  // Joined before any ASSERT: an early return with the thread still joinable would end the whole
  // process.
  writer.join();
  fast.on_open = nullptr;
  ASSERT_FALSE(werr) << werr.Text();
  EXPECT_EQ(opened, 1) << "once, when the window opens";
  EXPECT_GT(window.keys_at_first_seen, 0);
  // Multiplying the rate by the seconds cancels the measured time, leaving an exact count to
  // check. With 2 keys present at the opening, that is (20 - 2) / 4 = 4.5 messages.
  EXPECT_GT(window.Seconds(), 0);
  // 20 keys of 4 per message, minus those written before the window opened.
  EXPECT_NEAR(window.MessagesPerSecond(20, 4) * window.Seconds(), (20.0 - window.keys_at_first_seen) / 4, 1e-9);

  struct Case {
    const char* name;
    long long keys_before;
    bool alive;
    errors::Kind want;
  };
  // All three cases ask for 10 keys and never get them. The first ends because the consumer is
  // gone, the second because no key opens the window, the third because the count stays at 3.
  for (const Case& c : {Case{"consumer ended", 0, false, errors::Kind::kState},
                        Case{"no key at all", 0, true, errors::Kind::kTimeout},
                        Case{"stalled", 3, true, errors::Kind::kTimeout}}) {
    SCOPED_TRACE(c.name);
    // The 20 keys written above would otherwise already satisfy the wait for 10.
    ASSERT_FALSE(watch->FlushAll());
    for (long long i = 0; i < c.keys_before; ++i) ASSERT_FALSE(watch->Command({"SET", "s" + std::to_string(i), "v"}).err);
    const auto start = std::chrono::steady_clock::now();
    auto [w, fail] = WatchKeys(*watch, 10, [&] { return c.alive; }, fast);
    EXPECT_EQ(fail.kind(), c.want) << fail.Text();
    // Generous next to the 200 ms limits, so a loaded machine passes while an endless wait
    // doesn't.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

TEST(BenchE2EArgs, ParsesValuesAndRejectsBadOnes) {
  // Values are accepted both as a separate argument and after an equals sign.
  auto [args, err] = ParseArgs({"--messages", "500", "--rounds=2", "--peer", "/p.py", "--poll-ms=50"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(args.messages, 500);
  EXPECT_EQ(args.rounds, 2);
  EXPECT_EQ(args.peer, "/p.py");
  EXPECT_EQ(args.poll_ms, 50);
  EXPECT_EQ(args.python, "/usr/bin/python3");
  EXPECT_FALSE(args.admin);
  EXPECT_TRUE(ParseArgs({"--admin", "--rounds", "3"}).value.admin);
  EXPECT_FALSE(args.pipeline);
  EXPECT_TRUE(ParseArgs({"--pipeline"}).value.pipeline);
  EXPECT_EQ(ParseArgs({"--pipeline", "--cpeer", "/c"}).value.cpeer, "/c");
  // --latency takes 2000 messages unless told otherwise.
  const Args latency = ParseArgs({"--latency", "--rate=50", "--fetch-wait-ms", "10"}).value;
  EXPECT_TRUE(latency.latency);
  EXPECT_EQ(latency.messages, 2000);
  EXPECT_EQ(latency.rate, 50);
  EXPECT_EQ(latency.fetch_wait_ms, 10);
  // Here --messages comes before --latency, so the mode's default must not overwrite a count
  // already given.
  EXPECT_EQ(ParseArgs({"--messages", "300", "--latency"}).value.messages, 300);
  // Zero marks the option as not given, which is why an explicit 0 is among the rejected values
  // below.
  EXPECT_EQ(args.fetch_wait_ms, 0);
  EXPECT_FALSE(args.tls);
  EXPECT_TRUE(ParseArgs({"--tls"}).value.tls);
  EXPECT_TRUE(ParseArgs({"--pipeline", "--tls"}).value.tls);

  // Besides bad numbers and missing or empty values, this covers switches given a value, a stray
  // word, an unknown option and modes that exclude each other.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--messages", "0"}, {"--messages", "12x"}, {"--messages", "-5"}, {"--messages"}, {"--rounds=999"},
           {"--poll-ms", "0"}, {"--peer="}, {"--bogus", "1"}, {"500"}, {"--admin=1"},
           {"--pipeline=1"}, {"--pipeline", "--admin"}, {"--latency", "--pipeline"}, {"--rate", "0"},
           {"--fetch-wait-ms", "0"}, {"--cpeer="}, {"--tls=1"}, {"--tls", "--admin"}, {"--latency", "--tls"}}) {
    auto [ignored, bad_err] = ParseArgs(bad);
    EXPECT_EQ(bad_err.kind(), errors::Kind::kInvalid) << bad[0];
  }
}

TEST(BenchE2EProcStatus, ReadsMemoryOfALiveProcessOnly) {
  auto [peak, err] = PeakRssKiB(::getpid());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_GT(peak, 100);
  auto [anon, aerr] = AnonRssKiB(::getpid());
  ASSERT_FALSE(aerr) << aerr.Text();
  EXPECT_GT(anon, 0);
  // Anonymous pages are one part of the resident set, so they are bounded by its peak.
  EXPECT_LE(anon, peak);
  // This pid is above the highest one Linux hands out (4194304), so no such process can exist.
  EXPECT_TRUE(PeakRssKiB(0x3fffffff).err);
  EXPECT_TRUE(AnonRssKiB(0x3fffffff).err);
}

TEST(BenchE2EProcStatus, CpuTimesGrowWithWork) {
  auto [before, err] = CpuTimesOf(::getpid());
  ASSERT_FALSE(err) << err.Text();
  // Spin for 0.3 s of this process's own processor time, however loaded the
  // machine is; /proc counts in clock ticks, so allow a few of them.
  const auto cpu_now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };
  const double start = cpu_now();
  // volatile makes each increment a real memory access that the compiler must keep.
  volatile unsigned long spin = 0;
  while (cpu_now() - start < 0.3) spin = spin + 1;
  const double spent = cpu_now() - start;
  auto [after, aerr] = CpuTimesOf(::getpid());
  ASSERT_FALSE(aerr) << aerr.Text();
  // The two /proc readings enclose the spin, so their difference covers at least the time spent,
  // less rounding: for 0.30 s it must reach 0.25 s. The upper bound is loose and catches only a
  // wrong unit or scale.
  EXPECT_GE(after.Total() - before.Total(), spent - 0.05);
  EXPECT_LT(after.Total() - before.Total(), spent + 10);
  EXPECT_GE(after.user, before.user);
  EXPECT_GE(after.system, before.system);
  EXPECT_TRUE(CpuTimesOf(0x3fffffff).err);
}

}  // namespace
}  // namespace bench_e2e
