// The worker as a process against a real local stack.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <string>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "pkg/redis/test_peer.h"
#include "platform/textfmt/textfmt.h"
#include "testing/net/ports.h"
#include "testing/stack/stack.h"

namespace e2e {
namespace {

using namespace testsupport;

using namespace std::chrono_literals;

// Upper bounds for polling, not pauses. Consuming gets the longer one because it also has to cover
// joining the consumer group and the first rebalance.
constexpr auto kStartup = 30s;
constexpr auto kConsume = 60s;

// StackSettings changed by f from the defaults.
template <class F>
StackSettings With(F f) {
  // Starts from fresh defaults on each call, so nothing carries over between calls: a test that
  // changed one setting must repeat it in its next Publish or that setting goes back to its
  // default. f has to take StackSettings by reference, or its change is lost.
  StackSettings s;
  f(s);
  return s;
}

// Common ground of the worker tests. GoogleTest builds a new fixture for each test, so each one
// has its own stack and can count keys, log lines and printouts from zero. The usual path is
// Start, perhaps WaitConsuming, then Produce or Publish, then a signal and ExpectOrderlyStop.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = std::make_unique<Stack>();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use stack_
    // without checking it again.
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
  }

  // Starts the worker with settings and waits for its first printout.
  std::unique_ptr<testsupport::Process> Start(const StackSettings& settings = {}) {
    // The settings are published before the process exists, so that its first fetch finds them.
    // The checks below are EXPECT because ASSERT returns without a value and does not compile
    // here; on failure the caller still gets the worker.
    stack_->Publish(settings);
    auto worker = stack_->StartWorker();
    EXPECT_TRUE(worker->Started()) << worker->Stderr();
    EXPECT_TRUE(worker->WaitForStdout("====load config end", kStartup)) << worker->Stdout();
    return worker;
  }

  // Waits until the consumer has been given its partitions.
  static void WaitConsuming(const testsupport::Process& worker) {
    // Tests call this before sending a signal or a change, so that the worker is met while
    // consuming and not halfway through its start.
    EXPECT_TRUE(worker.WaitForStdout("kafka consumer rebalance", kConsume)) << worker.Stdout();
  }

  // The caller must already have sent SIGINT, since this only waits. An orderly stop is exit
  // status 0, the three stop lines in this order on standard error, and the database close message
  // as the very end of standard output.
  static void ExpectOrderlyStop(testsupport::Process& worker) {
    const auto status = worker.Wait(30s);
    // Setting the variable to any value, even an empty one, prints the whole output of the worker.
    if (std::getenv("E2E_SHOW_OUTPUT") != nullptr) {
      std::printf("---- stdout\n%s\n---- stderr\n%s\n", worker.Stdout().c_str(), worker.Stderr().c_str());
    }
    ASSERT_TRUE(status.has_value()) << worker.Stdout() << worker.Stderr();
    EXPECT_EQ(*status, 0) << worker.Stderr();
    const std::string err = worker.Stderr();
    const auto a = err.find("Received the signal to exit kafka server \n");
    const auto b = err.find("To send cancel signal\n");
    const auto c = err.find("Waitgroup all kafka done\n");
    // A missing line gives npos, the largest size_t, which would pass as "later" in the
    // comparisons below. All three must therefore be found before their order means anything.
    ASSERT_NE(a, std::string::npos) << err;
    ASSERT_NE(b, std::string::npos) << err;
    ASSERT_NE(c, std::string::npos) << err;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // Each stop line starts with the local date and time.
    EXPECT_EQ(err.find_first_of("0123456789"), 0u) << err;
    const std::string out = worker.Stdout();
    // The failure text shows just the last 300 characters. The size check keeps the unsigned
    // subtraction from wrapping: with 120 characters of output the start is 0.
    EXPECT_TRUE(out.ends_with("db close success!")) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  }

  // Made in SetUp and owned by the fixture. A worker held in a local of the test body is destroyed
  // first, so the stack outlives it.
  std::unique_ptr<Stack> stack_;
};

TEST_F(Worker, RecordsPlayUserMessagesAndStopsInOrderOnInterrupt) {
  auto worker = Start();
  const std::string out = worker->Stdout();
  EXPECT_TRUE(out.starts_with("Version: 0.0.1\nBuildTime: Thu Nov  5 19:05:55 CST 2020\n\n")) << out;
  EXPECT_NE(out.find(" Log:{&{Dir:./log File:tablemates Level:2 SaveFile:false}}\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" 战绩挂载: recordmount: map[1:10 2:20]\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" propServer :{<nil>}\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(testsupport::MariaDB::kPassword), std::string::npos) << "a password is printed";

  // Each message is scored with the second it is recorded in: any second of this window.
  const auto unix_seconds = [] {
    // Redis scores are doubles, and whole seconds of this size fit in a double exactly, so the
    // window can be compared without tolerance.
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  // Read before the first message is sent. Both ends are whole seconds and inclusive, because a
  // message may be recorded in the very second in which the window opens or closes.
  const double first_second = unix_seconds();
  // The batch mixes good and bad input: empty entries between commas, a single user, text that is
  // not JSON, a number in place of the list, commas alone, a blank before a name, and a key in
  // capitals with a repeated user. Produce gives something true on failure, hence ASSERT_FALSE.
  ASSERT_FALSE(stack_->Produce({
      R"({"playUsers":"1001,1002,1003","uuid":"u1","club_friends_id":"9"})",
      R"({"playUsers":",2001,2002,"})",
      R"({"playUsers":"3001"})",
      "not json at all",
      R"({"playUsers":7})",
      R"({"playUsers":",,,"})",
      R"({"playUsers":"4001, 4002"})",
      R"({"PLAYUSERS":"5001,5002,5001"})",
  }));
  // Messages in different partitions may be handled in any order, so one set of each of the four
  // multi-user messages is awaited. The key chosen is that of the last distinct user named, such
  // as 1003 for 1001,1002,1003.
  ASSERT_TRUE(Eventually([&] { return !stack_->Set("playUser_5002").empty() && !stack_->Set("playUser_1003").empty() &&
                                      !stack_->Set("playUser_ 4002").empty() && !stack_->Set("playUser_2002").empty(); },
                         kConsume))
      << worker->Stdout();
  // Taken only after the sets are visible, so that it cannot be earlier than the second of their
  // scores.
  const double last_second = unix_seconds();
  const auto in_window = [&](double score) { return score >= first_second && score <= last_second; };

  const auto s1001 = stack_->Set("playUser_1001");
  // Three users leave two members, since a user is not put in their own set. The size is asserted
  // first because the next lines index the result. With equal scores Redis orders members by their
  // bytes, which puts 1002 before 1003.
  ASSERT_EQ(s1001.size(), 2u);
  EXPECT_EQ(s1001[0].first, "1002");
  EXPECT_EQ(s1001[1].first, "1003");
  EXPECT_EQ(s1001[0].second, s1001[1].second);  // one message, one score
  EXPECT_TRUE(in_window(s1001[0].second)) << s1001[0].second;
  EXPECT_EQ(stack_->Set("playUser_1002").size(), 2u);
  const long long ttl = stack_->TTL("playUser_1001");
  // The lifetime is 48 hours, 48 * 3600 = 172800 seconds. The lower bound allows 100 seconds to
  // pass between recording and this reading.
  EXPECT_GT(ttl, 172700);
  EXPECT_LE(ttl, 172800);
  const auto s2001 = stack_->Set("playUser_2001");
  ASSERT_EQ(s2001.size(), 1u);
  EXPECT_EQ(s2001[0].first, "2002");
  EXPECT_TRUE(in_window(s2001[0].second)) << s2001[0].second;
  // Redis answers TTL with -2 for a key that does not exist; -1 would mean a key without an
  // expiry.
  EXPECT_EQ(stack_->TTL("playUser_3001"), -2);  // EXPIRE only: no set made
  // The blank after the comma stays part of the user's name, in the member as well as in the key.
  // at(0) throws on an empty set, which fails the test where [0] would be undefined behaviour.
  EXPECT_EQ(stack_->Set("playUser_4001").at(0).first, " 4002");
  EXPECT_EQ(stack_->Set("playUser_ 4002").at(0).first, "4001");
  // 5001 is named twice in its message and still ends up with 5002 as its single member.
  EXPECT_EQ(stack_->Set("playUser_5001").size(), 1u);
  EXPECT_EQ(stack_->Set("playUser_5002").at(0).first, "5001");

  // The refused messages may sit behind the recorded ones in another partition.
  const std::vector<std::string> refused = {
      "KafkaWrite playuser json data:not json at all err:",
      R"(KafkaWrite playuser json data:{"playUsers":7} err:)",
      R"( playuser send msg:{"playUsers":",,,"}  not user)",
  };
  EXPECT_TRUE(Eventually([&] {
    const std::string log = worker->Stdout();
    return std::all_of(refused.begin(), refused.end(),
                       [&](const std::string& line) { return log.find(line) != std::string::npos; });
  }, kConsume)) << worker->Stdout();
  // Checked after messages are known to have been consumed; earlier, the absence of the line would
  // prove nothing.
  EXPECT_EQ(worker->Stdout().find("【PlayUser】"), std::string::npos) << "debug lines are off at level 2";

  worker->Signal(SIGINT);
  ExpectOrderlyStop(*worker);
}

TEST_F(Worker, SecondInterruptDoesNotCutTheStopShort) {
  auto worker = Start();
  WaitConsuming(*worker);
  worker->Signal(SIGINT);
  // The next ones come while the stop is under way.
  ASSERT_TRUE(worker->WaitForStderr("Received the signal to exit kafka server", 30s)) << worker->Stderr();
  // Under the default action of SIGINT either of these would kill the process, and the status 0
  // and the last stop lines expected below would be missing.
  worker->Signal(SIGINT);
  worker->Signal(SIGINT);
  ExpectOrderlyStop(*worker);
}

TEST_F(Worker, TerminationEndsAtOnceWithoutStopLines) {
  auto worker = Start();
  WaitConsuming(*worker);
  worker->Signal(SIGTERM);
  const auto status = worker->Wait(10s);
  ASSERT_TRUE(status.has_value());
  // The shell's convention for an end by signal: 128 + 15 = 143 for SIGTERM.
  EXPECT_EQ(*status, 128 + SIGTERM);
  EXPECT_EQ(worker->Stderr().find("Received the signal"), std::string::npos);
  EXPECT_EQ(worker->Stdout().find("db close success!"), std::string::npos);
}

TEST_F(Worker, StartupFailuresEndWithStatusOne) {
  struct Case {
    const char* name;
    StackSettings settings;
    const char* line;
    // Whether standard output must end with the close message. The comparison works both ways: the
    // two Redis rows require it and the other rows forbid it.
    bool closes_pools;
  };
  // A server that answers every command with a 1 MB error.
  const testsupport::TestPeer huge_error(testsupport::TestPeer::Mode::kAnswer,
                                         "-ERR " + std::string(1 << 20, 'e') + "\r\n");
  const Case cases[] = {
      {"main mysql", With([](StackSettings& s) { s.mysql_host = ClosedAddress(); }), "server start failed when mysql init:", false},
      {"zhanji mysql", With([](StackSettings& s) { s.zhanji_host = ClosedAddress(); }), "server start failed when zhanji mysql init:", false},
      {"redis", With([](StackSettings& s) { s.redis_addr = ClosedAddress(); }), "server start failed when redis init:", true},
      {"redis answering a 1 MB error", With([&](StackSettings& s) { s.redis_addr = huge_error.Address(); }),
       "server start failed when redis init:", true},
      {"kafka without brokers", With([](StackSettings& s) { s.no_brokers = true; }),
       "server start failed: configuration lacks kafka.brokers (appId=tablemates", false},
      {"kafka security protocol outside its values",
       With([](StackSettings& s) { s.kafka_extra = "  security_protocol: tls\n"; }),
       "server start failed: kafka.security_protocol: \"tls\" is not one of plaintext, ssl, sasl_plaintext, "
       "sasl_ssl\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One stack serves every row, so each row replaces the settings of the row before and starts a
    // worker of its own.
    stack_->Publish(c.settings);
    auto worker = stack_->StartWorker();
    const auto status = worker->Wait(60s);
    ASSERT_TRUE(status.has_value()) << worker->Stdout();
    EXPECT_EQ(*status, 1);
    const std::string out = worker->Stdout();
    // The length check below measures from this match to the next newline. If the newline is
    // missing, npos makes the difference huge and the check fails, as it would if the 1 MB answer
    // were quoted whole.
    const auto at = out.find(c.line);
    ASSERT_NE(at, std::string::npos) << out;
    // What the line quotes of a server's answer is cut.
    EXPECT_LE(out.find('\n', at) - at, 4096u + 200) << out.substr(at, 300);
    EXPECT_EQ(out.ends_with("db close success!"), c.closes_pools) << out.substr(0, 8192);
    EXPECT_EQ(out.find(testsupport::MariaDB::kPassword), std::string::npos) << "a password is shown";
  }
}

TEST_F(Worker, StartupFailureLineReachesTheLogFile) {
  const StackSettings settings = With([](StackSettings& s) {
    s.mysql_host = ClosedAddress();
    s.log_savefile = true;
  });
  stack_->Publish(settings);
  auto worker = stack_->StartWorker();
  // The result is an optional: when the wait times out it is empty, which is unequal to 1, so a
  // hang fails here too.
  ASSERT_EQ(worker->Wait(60s), 1);
  std::string text;
  // All files of the directory are joined, so the test does not depend on how the log file is
  // named. They are read after the process has ended, when it can write nothing more.
  for (const auto& entry : std::filesystem::directory_iterator(stack_->WorkDir() / "log")) {
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("server start failed when mysql init:"), std::string::npos) << text;
}

// "." and ".." are an app id and a cluster like any other: the service is
// asked for exactly those, and the worker runs on what it answers.
TEST_F(Worker, DotNamesReachTheConfigurationServiceAsWritten) {
  stack_->Publish({});
  auto worker = stack_->StartWorker({{"confcenter_appid", ".."}, {"confcenter_cluster", "."}});
  // Consuming shows that the answer to the odd names was really used, not merely asked for.
  WaitConsuming(*worker);
  const auto notifications = stack_->Config().Requests("/notifications/v2");
  ASSERT_FALSE(notifications.empty());
  EXPECT_EQ(notifications[0].Param("appId"), "..");
  EXPECT_EQ(notifications[0].Param("cluster"), ".");
  const auto fetches = stack_->Config().Requests("/configs/");
  ASSERT_FALSE(fetches.empty());
  // The path is compared as sent, without its query. A client that normalised dot segments would
  // turn /configs/.././tablemates.yaml into /tablemates.yaml and lose both names.
  EXPECT_EQ(fetches[0].target.substr(0, fetches[0].target.find('?')), "/configs/.././tablemates.yaml");
  worker->Signal(SIGINT);
  ExpectOrderlyStop(*worker);
}

// A log directory that cannot be made: one line on standard error with the
// path and the reason, lines are dropped, and one line once the directory
// can be made and lines reach the file again.
TEST_F(Worker, UnwritableLogDirectoryIsToldOnceAndSoIsItsRecovery) {
  // A regular file in the place of a parent directory makes creating ./blocker/log fail with "Not
  // a directory". The temporary stream closes at the end of the statement, so the file is complete
  // before the worker starts.
  std::ofstream(stack_->WorkDir() / "blocker") << "a file, not a directory\n";
  auto worker = Start(With([](StackSettings& s) {
    s.log_savefile = true;
    s.log_dir = "./blocker/log";
    s.log_level = 3;
  }));
  // Stops before the part of the file name that this test does not fix.
  const std::string head = "logs: cannot write ./blocker/log/tablemates-";
  ASSERT_TRUE(worker->WaitForStderr(head, kStartup)) << worker->Stderr();
  EXPECT_NE(worker->Stderr().find(".log: Not a directory\n"), std::string::npos) << worker->Stderr();

  std::filesystem::remove(stack_->WorkDir() / "blocker");
  // Each message consumed logs a line once the consumer has its partitions.
  ASSERT_TRUE(Eventually(
      [&] {
        // Recovery is noticed when a line is written, so every round sends a message to cause one
        // and then waits a second for the report. EXPECT is used because the lambda returns a
        // value.
        EXPECT_FALSE(stack_->Produce({R"({"playUsers":"8001,8002"})"}));
        return worker->WaitForStderr(" again (lines dropped: ", 1s);
      },
      kConsume))
      << worker->Stderr();
  // The messages of the loop may be among the dropped lines. This one is sent after the recovery
  // was reported, so its line belongs in the file searched at the end.
  ASSERT_FALSE(stack_->Produce({R"({"playUsers":"8001,8002"})"}));
  ASSERT_TRUE(Eventually([&] { return !stack_->Set("playUser_8002").empty(); }, kConsume));
  worker->Signal(SIGINT);
  // ExpectOrderlyStop does not fit here: it wants standard error to begin with a digit, and here
  // the "logs:" line comes first.
  EXPECT_EQ(worker->Wait(30s), 0) << worker->Stderr();
  const std::string err = worker->Stderr();
  EXPECT_NE(err.find("Waitgroup all kafka done\n"), std::string::npos) << err;
  // One report for the whole outage and one for its end, however many lines were dropped in
  // between.
  EXPECT_EQ(Count(err, "logs: cannot write "), 1u) << err;
  EXPECT_EQ(Count(err, "logs: writing ./blocker/log/tablemates-"), 1u) << err;
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(stack_->WorkDir() / "blocker" / "log")) {
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find(R"(【PlayUser】:{"playUsers":"8001,8002"})"), std::string::npos) << text;
}

TEST_F(Worker, AppliesConfigurationChangesWhileRunning) {
  auto worker = Start();
  WaitConsuming(*worker);

  // Only the log level changes: the logger follows at once.
  stack_->Publish(With([](StackSettings& s) { s.log_level = 3; }));
  // Two printouts: the one of the start and the one of this change.
  ASSERT_TRUE(Eventually([&] { return Count(worker->Stdout(), "====load config end") == 2; }, 20s))
      << worker->Stdout();
  ASSERT_FALSE(stack_->Produce({R"({"playUsers":"6001,6002"})"}));
  // This line is absent at level 2, so seeing it proves that the running logger took the new
  // level.
  ASSERT_TRUE(worker->WaitForStdout(R"(【PlayUser】:{"playUsers":"6001,6002"})", kConsume)) << worker->Stdout();
  ASSERT_TRUE(Eventually([&] { return !stack_->Set("playUser_6002").empty(); }, 20s));

  // Redis moves to an unreachable server: the warning, and the old connection stays.
  stack_->Publish(With([](StackSettings& s) { s.redis_addr = ClosedAddress(); s.log_level = 3; }));
  ASSERT_TRUE(worker->WaitForStdout("redis config upgrade failed:", 30s)) << worker->Stdout();
  // The configuration is printed as loaded even though the Redis part of it could not be put to
  // use.
  ASSERT_TRUE(Eventually([&] { return Count(worker->Stdout(), "====load config end") == 3; }, 20s));
  ASSERT_FALSE(stack_->Produce({R"({"playUsers":"7001,7002"})"}));
  // Set reads the Redis of the stack, so a new set there shows that the worker still writes
  // through its old connection.
  EXPECT_TRUE(Eventually([&] { return !stack_->Set("playUser_7002").empty(); }, kConsume)) << worker->Stdout();

  // A document that does not decode: reported, nothing applied or printed.
  stack_->Publish(With([](StackSettings& s) { s.log_level = 3; s.port = "not-a-number"; }));
  ASSERT_TRUE(worker->WaitForStdout("change config err: ", 30s)) << worker->Stdout();
  // Changes are handled in order: once the next good one is printed, the
  // bad one has had its turn, and printed nothing.
  stack_->Publish(With([](StackSettings& s) { s.log_level = 2; }));
  // At least four, not exactly four: if the bad document had been printed as well, the wait would
  // still end and the exact counts below would report it.
  ASSERT_TRUE(Eventually([&] { return Count(worker->Stdout(), "====load config end") >= 4; }, 30s))
      << worker->Stdout();
  const std::string out = worker->Stdout();
  EXPECT_EQ(Count(out.substr(out.find("change config err: ")), "====load config end"), 1u) << out;
  // The start, the log level, the Redis address and the last good change; the undecodable one adds
  // none.
  EXPECT_EQ(Count(out, "====load config end"), 4u) << out;

  worker->Signal(SIGINT);
  ExpectOrderlyStop(*worker);
}

// The document with its first occurrence of from replaced by to.
std::string Edited(std::string doc, const std::string& from, const std::string& to) {
  // Only the first match is replaced, so from must be chosen to hit the intended block. Without a
  // match the failure is recorded and the document comes back unchanged.
  const auto at = doc.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) doc.replace(at, from.size(), to);
  return doc;
}

TEST_F(Worker, ConfigurationThatYieldsNothingEndsTheStartWithOneLine) {
  struct Case {
    const char* name;
    std::string document;
    std::string namespaces;  // what the worker is told to follow
    const char* first_line;  // "" none
  };
  // The valid default document. Most rows damage it in one place, so that the damage alone
  // explains the outcome.
  const std::string doc = stack_->Document({});
  const Case cases[] = {
      {"YAML typo", Edited(doc, "  pool_size: 4", "  pool_size: [4"), Stack::kNamespace,
       "confcenter start failed: namespace tablemates.yaml: yaml: line "},
      {"wrong namespace name", doc, "tablemates-typo.yaml", ""},
      {"empty document", "", Stack::kNamespace,
       "confcenter start failed: nothing to decode: no namespace holds any content (namespaces: tablemates.yaml)\n"},
      {"a list", "- " + doc.substr(0, doc.find('\n')) + "\n", Stack::kNamespace,
       "confcenter start failed: namespace tablemates.yaml: the document is a list, not a map\n"},
      {"content after a second ---", "---\n---\n" + doc, Stack::kNamespace,
       "confcenter start failed: namespace tablemates.yaml: yaml: line 2: a second document starts here; a namespace "
       "holds one\n"},
      // Printed before the logger starts, escaped as the logger would.
      {"key holding a line separator", "a\xe2\x80\xa8: 1\na\xe2\x80\xa8: 2\n" + doc, Stack::kNamespace,
       "confcenter start failed: namespace tablemates.yaml: yaml: line 2: key \"a\\u2028\" already defined at "
       "line 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stack_->PublishRaw(c.document);
    auto worker = stack_->StartWorker({{"confcenter_namespaces", c.namespaces}});
    const auto status = worker->Wait(60s);
    ASSERT_TRUE(status.has_value()) << worker->Stdout();
    EXPECT_EQ(*status, 1);
    const std::string out = worker->Stdout();
    // An empty string is found in any text, so searching for it would prove nothing.
    if (*c.first_line != '\0') {
      EXPECT_NE(out.find(c.first_line), std::string::npos) << out;
    }
    // Every row ends in this same line, whatever went wrong before it: no section was obtained, so
    // all four are listed, along with where they were looked for.
    const std::string line = "server start failed: configuration lacks mysql, mysql_zhanji, redis, kafka (appId=tablemates "
                             "cluster=default namespaces=" + c.namespaces + " service=" + stack_->Config().Address() + ")\n";
    EXPECT_EQ(Count(out, line), 1u) << out;
    // The start must give up on the missing sections before it tries a database, so there is no
    // close message either.
    EXPECT_EQ(out.find("when mysql init"), std::string::npos) << out;
    EXPECT_FALSE(out.ends_with("db close success!")) << out;
  }
}

TEST_F(Worker, HalfGivenServiceSettingsNameTheMissingVariableAndTheFileTried) {
  struct Case {
    const char* name;
    // Given on top of the worker's usual environment. An empty value counts as not set, which is
    // how a row takes a variable away.
    std::map<std::string, std::string> env;
    const char* missing;
  };
  const Case cases[] = {
      {"no address", {{"confcenter_ip", ""}}, "confcenter_ip"},
      {"no app id", {{"confcenter_appid", ""}}, "confcenter_appid"},
      {"neither", {{"confcenter_ip", ""}, {"confcenter_appid", ""}}, "confcenter_appid and confcenter_ip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is published in this test: without both variables the worker turns to
    // confcenter.json in its working directory.
    auto worker = stack_->StartWorker(c.env);
    const auto status = worker->Wait(60s);
    ASSERT_TRUE(status.has_value()) << worker->Stdout();
    EXPECT_EQ(*status, 1);
    const std::string out = worker->Stdout();
    const std::string file = (stack_->WorkDir() / "confcenter.json").string();
    const std::string failed = "confcenter start failed: ";
    const std::string hint = std::string("confcenter: ") + c.missing + " not set, so the settings were looked for in " +
                             file + "; see tablemates --help\n";
    const auto err_at = out.find("err: ");
    const auto failed_at = out.find(failed);
    const auto hint_at = out.find(hint);
    // Asserting the last position is enough here. If either earlier text is missing its position
    // is npos, which is not less than the one after it, so the comparison fails.
    ASSERT_NE(hint_at, std::string::npos) << out;
    EXPECT_LT(err_at, failed_at) << out;
    EXPECT_LT(failed_at, hint_at) << out;
    EXPECT_EQ(Count(out, hint), 1u) << out;
  }
}

// A service that takes the connection and never answers: the worker says,
// once and within seconds, what it waits for (the userinfo masked).
TEST_F(Worker, StartThatWaitsForASilentServiceSaysWhatItWaitsFor) {
  // The system completes connections to a listening port by itself, so the worker connects and
  // then gets no answer. The port has to stay open until the test ends.
  testsupport::ListeningPort silent(16);
  ASSERT_TRUE(silent.Listening());
  // A user and password are put in front of the address to see that the message masks both, the
  // user name included.
  auto worker = stack_->StartWorker({{"confcenter_ip", "ops:hunter2@" + silent.Address()}});
  const std::string line = "confcenter: still waiting for the configuration service at http://******@" +
                           silent.Address() + " (appId=tablemates cluster=default namespaces=" + Stack::kNamespace +
                           ")\n";
  ASSERT_TRUE(worker->WaitForStdout(line, 60s)) << worker->Stdout();
  EXPECT_EQ(Count(worker->Stdout(), line), 1u);
  EXPECT_EQ(worker->Stdout().find("hunter2"), std::string::npos) << worker->Stdout();
}

TEST_F(Worker, NumericSecretIsNamedWithoutItsValue) {
  // The replacement ends in " #", which turns the rest of the old quoted value into a YAML
  // comment. What remains is a bare number where text is expected. The first password in the
  // document is the MySQL one.
  stack_->PublishRaw(Edited(stack_->Document({}), "  password: \"", "  password: 20240607 #"));
  auto worker = stack_->StartWorker();
  const auto status = worker->Wait(60s);
  ASSERT_TRUE(status.has_value()) << worker->Stdout();
  EXPECT_EQ(*status, 1);
  const std::string out = worker->Stdout();
  EXPECT_NE(out.find("confcenter start failed: decoding failed for 1 field(s): Mysql.Password: expected a text, "
                     "got number\n"),
            std::string::npos) << out;
  // One bad field does not discard the rest: the start goes on with the other settings and fails
  // at the database, for lack of the right password.
  EXPECT_NE(out.find("server start failed when mysql init:"), std::string::npos) << out;
  EXPECT_EQ(out.find("20240607"), std::string::npos) << out;
}

TEST_F(Worker, UndecodableChangesLeaveTheConfigurationInForce) {
  auto worker = Start();
  WaitConsuming(*worker);
  const std::string doc = stack_->Document({});

  stack_->PublishRaw(Edited(doc, "  pool_size: 4", "  pool_size: [4"));
  ASSERT_TRUE(worker->WaitForStdout("change config err: namespace tablemates.yaml: yaml: line ", 30s)) << worker->Stdout();
  stack_->PublishRaw(Edited(doc, "  password: \"\"", "  password: 20240607"));  // the Redis one
  ASSERT_TRUE(worker->WaitForStdout(
      "change config err: decoding failed for 1 field(s): Redis.Password: expected a text, got number\n", 30s))
      << worker->Stdout();
  EXPECT_EQ(worker->Stdout().find("20240607"), std::string::npos) << worker->Stdout();
  // A corrected redis block appended below the first one: the document says
  // two things, so neither is taken.
  const auto line_of = [&](std::size_t at) { return std::count(doc.begin(), doc.begin() + at, '\n') + 1; };
  const std::string repeated = doc + "redis:\n  addr: " + ClosedAddress() + "\n";
  stack_->PublishRaw(repeated);
  // doc.size() is where the second block starts, and the + 1 steps over the newline that was part
  // of the search to the first block's own line.
  ASSERT_TRUE(worker->WaitForStdout(textfmt::Sprintf("change config err: namespace tablemates.yaml: yaml: line %d: key "
                                                     "\"redis\" already defined at line %d\n",
                                                     line_of(doc.size()), line_of(doc.find("\nredis:") + 1)),
                                    30s))
      << worker->Stdout();
  // A security key outside its values: refused by its key; the password beside it never shown.
  stack_->Publish(With([](StackSettings& s) {
    s.kafka_extra = "  security_protocol: sasl_ssl\n  sasl_mechanism: GSSAPI\n  sasl_password: \"pw-20240607\"\n";
  }));
  ASSERT_TRUE(worker->WaitForStdout("change config err: kafka.sasl_mechanism: \"GSSAPI\" is not one of PLAIN, "
                                    "SCRAM-SHA-256, SCRAM-SHA-512\n",
                                    30s))
      << worker->Stdout();
  EXPECT_EQ(worker->Stdout().find("pw-20240607"), std::string::npos) << worker->Stdout();
  // Still the printout of the start alone: none of the four refused documents was applied or
  // printed.
  EXPECT_EQ(Count(worker->Stdout(), "====load config end"), 1u);

  // The settings of the start still work, and a key the message record does
  // not have never sinks a message, whatever its value.
  ASSERT_FALSE(stack_->Produce({R"({"playUsers":"8001,8002","n":1e400,"deep":[[[[{"x":-1e99999}]]]]})"}));
  // 1e400 is beyond the range of a double, whose largest value is about 1.8e308, so converting
  // every number in the message would fail. The set appears because the unknown keys do not have
  // to convert.
  EXPECT_TRUE(Eventually([&] { return !stack_->Set("playUser_8002").empty(); }, kConsume)) << worker->Stdout();
  EXPECT_EQ(stack_->Set("playUser_8001").at(0).first, "8002");
  EXPECT_EQ(worker->Stdout().find("KafkaWrite playuser json data:"), std::string::npos) << worker->Stdout();

  worker->Signal(SIGINT);
  ExpectOrderlyStop(*worker);
}

}  // namespace
}  // namespace e2e
