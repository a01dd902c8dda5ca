/*
 * Runs the process-wide client, and holders built for one test, against real servers, closed ports
 * and scripted peers. The HolderTest cases share the one process-wide holder, so each begins with
 * a successful Init of its own and does not rest on what an earlier case left current. The
 * PendingTest cases build their own Holder: a first try fails on a closed port, background tries
 * follow, and in some cases a server then starts on that same port. WatchedProof counts and holds
 * those tries, and Heard collects what the holder reports, so the tests wait for events rather
 * than for guessed times.
 */
#include "pkg/redis/redis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pkg/redis/holder.h"
#include "pkg/redis/test_peer.h"
#include "testing/net/ports.h"
#include "testing/redis/redis_server.h"
#include "testing/redis/suite_redis.h"
#include "testing/wait/eventually.h"

namespace redis {
namespace {

using errors::Kind;
using testsupport::TestPeer;
using namespace std::chrono_literals;

// Exit status 0 when the holder is empty before the first Init and after a
// failed one, and holds a client once an Init succeeded.
int FirstInits() {
  // Each step has its own exit status, so a failing test tells which one went wrong.
  if (Client() != nullptr) return 1;
  if (Init("127.0.0.1:1", "", 0, 0, 0).kind() != Kind::kUnavailable || Client() != nullptr) return 2;
  auto [server, err] = testsupport::RedisServer::Start();
  if (err || Init(server->Address(), "", 0, 0, 0) || Client() == nullptr) return 3;
  return 0;
}

TEST(FreshHolderTest, NoClientBeforeTheFirstInitSucceeds) {
  // The default style forks the running process, along with whatever holder earlier tests left in
  // it. The threadsafe style starts the test binary anew and runs just this test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a fresh process, where the holder has never been initialised.
  EXPECT_EXIT(std::exit(FirstInits()), ::testing::ExitedWithCode(0), "");
}

// Two servers shared by the whole suite: server_ takes no password, guarded_ wants "right". Having
// two lets a test tell by address or password which client is current.
class HolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_.Start();
    guarded_.Start();
  }
  static void TearDownTestSuite() {
    server_.Stop();
    guarded_.Stop();
  }
  // A fatal failure here keeps the test body from running, so the tests can dereference both
  // servers without checking.
  void SetUp() override { ASSERT_TRUE(server_.Started() && guarded_.Started()); }

  // Makes the plain server's client current and returns it.
  static std::shared_ptr<PooledClient> Baseline() {
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so need a
    // void function.
    EXPECT_FALSE(Init(server_->Address(), "", 0, 0, 0));
    auto client = Client();
    EXPECT_NE(client, nullptr);
    return client;
  }

  static inline testsupport::SuiteRedis server_;
  static inline testsupport::SuiteRedis guarded_{"right"};
};

TEST_F(HolderTest, FailedInitKeepsThePreviousClient) {
  TestPeer refusing_auth(TestPeer::Mode::kAnswer, "-ERR something odd\r\n");
  struct Case {
    std::string name;
    std::string addr;
    std::string password;
    std::int64_t db;
    Kind kind;
    std::string text;  // part of the error text
  };
  const Case cases[] = {
      {"unreachable", "127.0.0.1:1", "", 0, Kind::kUnavailable, "127.0.0.1:1"},
      {"wrong password", guarded_->Address(), "wrong", 0, Kind::kNotReady, "WRONGPASS"},
      {"no password", guarded_->Address(), "", 0, Kind::kNotReady, "NOAUTH"},
      {"password the server does not want", server_->Address(), "extra", 0, Kind::kNotReady, "AUTH"},
      {"bad database number", server_->Address(), "", 99, Kind::kNotReady, "DB index is out of range"},
      {"error reply to PING", refusing_auth.Address(), "", 0, Kind::kNotReady, "ERR something odd"},
      {"bad address", "no-port", "", 0, Kind::kInvalid, "missing port"},
  };
  for (const auto& c : cases) {
    // A new client for each case, so that comparing pointers afterwards shows whether the failed
    // Init replaced it.
    auto before = Baseline();
    auto err = Init(c.addr, c.password, c.db, 0, 1);
    EXPECT_EQ(err.kind(), c.kind) << c.name << ": " << err.Text();
    EXPECT_NE(err.Text().find(c.text), std::string::npos) << c.name << ": " << err.Text();
    EXPECT_EQ(Client(), before) << c.name;
  }
}

TEST_F(HolderTest, InitAppliesTheSettings) {
  ASSERT_FALSE(Init(guarded_->Address(), "right", 3, 4, 2));
  auto client = Client();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->options().addr, guarded_->Address());
  EXPECT_EQ(client->options().db, 3);
  EXPECT_EQ(client->options().pool_size, 4);
  EXPECT_EQ(client->options().read_timeout, 2s);
  ASSERT_FALSE(client->Do({"SET", "in-db-3", "x"}).err);
  // The options above only echo the settings; the key count read from the server shows that the
  // connection really selected database 3.
  auto [info, err] = guarded_->Command({"INFO", "keyspace"});
  ASSERT_FALSE(err);
  // The comma after the 1 keeps a count such as 10 from matching.
  EXPECT_NE(info.str.find("db3:keys=1,"), std::string::npos) << info.str;

  // Zeros must give the defaults, not the 4 and 2 s of the Init before.
  ASSERT_FALSE(Init(server_->Address(), "", 0, 0, 0));
  EXPECT_EQ(Client()->options().pool_size, kDefaultPoolSize);
  EXPECT_EQ(Client()->options().read_timeout, kDefaultReadTimeout);
  EXPECT_EQ(Client()->options().dial_timeout, kDefaultDialTimeout);
}

TEST_F(HolderTest, PoolTimeoutBoundsThePing) {
  auto before = Baseline();
  TestPeer silent(TestPeer::Mode::kSilent);
  auto start = std::chrono::steady_clock::now();
  auto err = Init(silent.Address(), "", 0, 0, 2);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.kind(), Kind::kTimeout) << err.Text();
  // The lower bound shows that the 2 s were really waited for, with 100 ms of slack. The upper one
  // is loose, for slow machines, but still shows that the wait ended by the time-out.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(Client(), before);
}

TEST_F(HolderTest, ClientWaitsWhileInitWaitsForItsPing) {
  struct Case {
    std::string answer;
    bool becomes_current;
  };
  for (const Case& c : {Case{"+PONG\r\n", true}, Case{"-ERR not now\r\n", false}}) {
    auto before = Baseline();
    TestPeer peer(TestPeer::Mode::kAnswerOnRelease, c.answer);
    // Written by the init thread and read only after its join, so it needs no lock; the same goes
    // for seen below.
    errors::Error init_err;
    std::thread init([&] { init_err = Init(peer.Address(), "", 0, 0, 5); });
    // Once the peer has the PING, Init is inside its proof and holds the lock. A reader started
    // earlier could get in first and return the old client at once.
    peer.WaitForRequest();

    std::atomic<bool> returned = false;
    std::shared_ptr<PooledClient> seen;
    std::thread reader([&] {
      seen = Client();
      returned = true;
    });
    // That something does not return can only be watched for a while. 200 ms is far below the 5 s
    // read time-out, so the PING is still open when the flag is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned) << "Client must wait for the PING under way";
    peer.Release();
    init.join();
    reader.join();
    EXPECT_EQ(static_cast<bool>(init_err), !c.becomes_current) << c.answer << init_err.Text();
    ASSERT_NE(seen, nullptr);
    // The reader asked before the outcome was known, yet it must see the result: the new client
    // after PONG, the old one after the error.
    if (c.becomes_current) {
      EXPECT_NE(seen, before) << c.answer;
      EXPECT_EQ(seen->options().addr, peer.Address());
    } else {
      EXPECT_EQ(seen, before) << c.answer;
    }
    Baseline();  // drop the peer's client before the peer goes
  }
}

TEST_F(HolderTest, ReplacedClientFinishesItsCommandAndIsReleasedByItsLastHolder) {
  auto old = Baseline();
  std::weak_ptr<PooledClient> watch = old;
  errors::Result<Reply> result;
  // The thread owns a reference of its own, as any caller of Client does while it works.
  std::thread command([&, client = old] { result = client->Do({"BLPOP", "handoff", "5"}); });
  // Init must come while the command is blocked on the server; otherwise the test would replace an
  // idle client and show nothing.
  EXPECT_TRUE(testsupport::Eventually([&] {
    auto [info, err] = server_->Command({"INFO", "clients"});
    return info.str.find("blocked_clients:1") != std::string::npos;
  })) << "the BLPOP never blocked";

  ASSERT_FALSE(Init(guarded_->Address(), "right", 0, 0, 0));
  EXPECT_NE(Client(), old);
  // Pushed only after the replacement, so the answer can reach the command only over the old
  // client's connection.
  ASSERT_FALSE(server_->Command({"RPUSH", "handoff", "done"}).err);
  command.join();
  ASSERT_FALSE(result.err) << result.err.Text();
  // BLPOP answers with the key and then the value, so "done" is the second element.
  ASSERT_EQ(result.value.elements.size(), 2u);
  EXPECT_EQ(result.value.elements[1].str, "done");

  EXPECT_FALSE(watch.expired()) << "still held here";
  // The thread's copy is gone since the join and the holder has moved on to the other client,
  // which leaves this as the last reference.
  old.reset();
  EXPECT_TRUE(watch.expired()) << "the holder must not keep a replaced client";
}

TEST_F(HolderTest, ConcurrentUseDuringReplacement) {
  Baseline();
  std::atomic<bool> stop = false;
  std::atomic<int> failures = 0;
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&] {
      while (!stop) {
        // Ping returns an error, so true means failure. The client is asked for anew in each
        // round, which makes the threads meet both the swap and the clients on either side of it.
        if (auto client = Client(); client == nullptr || client->Ping()) ++failures;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    // Even rounds switch to the guarded server and odd ones back to the plain one, so every Init
    // is a real change of address and password.
    ASSERT_FALSE(Init(i % 2 == 0 ? guarded_->Address() : server_->Address(), i % 2 == 0 ? "right" : "", 0, 2, 0));
  }
  stop = true;
  for (auto& t : users) t.join();
  EXPECT_EQ(failures, 0);
}

// Settings a reload leaves pending, on holders of their own.

constexpr auto kBound = 60s;  // for anything a test waits for

Options Plain(std::string addr) {
  Options options;
  options.addr = std::move(addr);
  return options;
}

// A redis-server on the port that a ClosedPort held until now.
std::unique_ptr<testsupport::RedisServer> ServerOn(std::optional<testsupport::ClosedPort>& held) {
  // Read before the reset, which destroys the ClosedPort and frees the port for the server to
  // bind.
  const int port = held->Port();
  held.reset();
  testsupport::RedisServerOptions options;
  options.port = port;
  auto [server, err] = testsupport::RedisServer::Start(options);
  EXPECT_FALSE(err) << err.Text();
  // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied.
  return std::move(server);
}

// What a holder reported, from whichever thread.
class Heard {
 public:
  // The callbacks keep a pointer to this object, so it must live for as long as a report can still
  // come. They may run on the holder's background thread, hence the lock.
  Holder::Reports Reports() {
    return {.failed =
                [this](const errors::Error& err) {
                  std::lock_guard lock(mu_);
                  // No notify here: WaitSwitched is the only waiter and looks at switched_ alone.
                  failed_.push_back(err.Text());
                },
            .switched =
                [this] {
                  std::lock_guard lock(mu_);
                  ++switched_;
                  changed_.notify_all();
                }};
  }
  bool WaitSwitched() {
    std::unique_lock lock(mu_);
    // A switch reported before the wait began counts too, as the predicate is checked first; false
    // means the time ran out.
    return changed_.wait_for(lock, kBound, [&] { return switched_ > 0; });
  }
  int Switched() {
    std::lock_guard lock(mu_);
    return switched_;
  }
  std::vector<std::string> Failed() {
    std::lock_guard lock(mu_);
    return failed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> failed_;
  int switched_ = 0;
};

// The real proof, watched: its tries counted per address and, for the one
// address gated, every try after the first held until Open.
class WatchedProof {
 public:
  // The function points back here, so this object has to outlive the holder it is given to. The
  // tests declare it before the holder for that reason.
  Proof Get() {
    return [this](const Options& options, const std::shared_ptr<ClusterCounters>& counters) {
      return Run(options, counters);
    };
  }
  void Gate(const std::string& addr) {
    std::lock_guard lock(mu_);
    gated_ = addr;
  }
  // Opens for good: later tries of the gated address pass without waiting.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  bool WaitBegun(const std::string& addr, int n) {
    // Looking up an unseen address adds a zero count, so a test may start waiting before the first
    // try.
    return WaitFor([&] { return counts_[addr].begun >= n; });
  }
  bool WaitHeld(const std::string& addr) {
    return WaitFor([&] { return counts_[addr].held > 0; });
  }
  int Running(const std::string& addr) {
    std::lock_guard lock(mu_);
    return counts_[addr].running;
  }
  int Succeeded(const std::string& addr) {
    std::lock_guard lock(mu_);
    return counts_[addr].succeeded;
  }

 private:
  // begun and succeeded only grow; held and running go down again and tell what is happening now.
  struct Count {
    int begun = 0, held = 0, running = 0, succeeded = 0;
  };

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kBound, pred);
  }

  errors::Result<std::shared_ptr<PooledClient>> Run(const Options& options,
                                                    const std::shared_ptr<ClusterCounters>& counters) {
    {
      std::unique_lock lock(mu_);
      // The reference stays valid through the wait below even if another thread adds an address,
      // since inserting into a std::map moves no entries.
      Count& count = counts_[options.addr];
      ++count.begun;
      // The first try runs inside InitOrKeepTrying on the test's own thread, and holding it would
      // block the test. With begun at 1 it passes; the background try that raises begun to 2 is
      // held.
      if (options.addr == gated_ && count.begun > 1) {
        ++count.held;
        changed_.notify_all();
        // Waiting gives up the lock, so tries of other addresses and the test's own questions go
        // on. The bound lets the holder's thread end even if a failed test never calls Open.
        changed_.wait_for(lock, kBound, [&] { return open_; });
        --count.held;
      }
      ++count.running;
      changed_.notify_all();
    }
    // Run without the lock: a try can wait long for its server, and Running must be able to answer
    // meanwhile.
    auto result = PingProof(options, counters);
    std::lock_guard lock(mu_);
    Count& count = counts_[options.addr];
    --count.running;
    if (!result.err) ++count.succeeded;
    changed_.notify_all();
    return result;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, Count> counts_;
  std::string gated_;
  bool open_ = false;
};

// The one server gives a test's holder a working client to start from; the pending settings mostly
// point at ports of their own.
class PendingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_.Start(); }
  static void TearDownTestSuite() { server_.Stop(); }
  void SetUp() override { ASSERT_TRUE(server_.Started()); }

  static inline testsupport::SuiteRedis server_;
};

TEST_F(PendingTest, SettingsWaitForTheirServerAndSwitchOnceItAnswers) {
  WatchedProof proof;
  // Millisecond waits let several background tries pass quickly.
  Holder holder(proof.Get(), concurrent::Backoff{10ms, 40ms});
  ASSERT_FALSE(holder.Init(Plain(server_->Address())));
  const auto before = holder.Client();
  EXPECT_FALSE(holder.SettingsPending());

  std::optional<testsupport::ClosedPort> port(std::in_place);
  const std::string addr = port->Address();
  Heard heard;
  // Nothing listens on the port yet, so the first try is refused and the settings are kept.
  EXPECT_EQ(holder.InitOrKeepTrying(Plain(addr), heard.Reports()).kind(), Kind::kUnavailable);
  EXPECT_TRUE(holder.SettingsPending());
  ASSERT_TRUE(proof.WaitBegun(addr, 5)) << "the first try and four in the background";
  EXPECT_EQ(holder.Client(), before);

  const auto server = ServerOn(port);
  ASSERT_NE(server, nullptr);
  // The new client becomes current before switched is reported, so the checks below need no
  // further waiting.
  ASSERT_TRUE(heard.WaitSwitched());
  EXPECT_FALSE(holder.SettingsPending());
  const auto now = holder.Client();
  ASSERT_NE(now, before);
  EXPECT_EQ(now->options().addr, addr);
  EXPECT_FALSE(now->Ping());
  EXPECT_FALSE(before->Ping()) << "the replaced client is not closed";
  const auto failed = heard.Failed();
  // At least five tries have begun by now, most of them against the closed port, yet a single
  // failure was reported.
  ASSERT_EQ(failed.size(), 1u) << "the first failure only, not one per try";
  EXPECT_NE(failed[0].find(addr), std::string::npos) << failed[0];
  EXPECT_EQ(heard.Switched(), 1);
}

TEST_F(PendingTest, ALaterChangeWinsOverATryUnderWay) {
  struct Case {
    std::string name;
    // The later change, with an address where nothing answers.
    std::function<errors::Error(Holder&, const std::string& closed)> change;
    // works is whether the change itself returns no error, pending whether its settings are left
    // waiting afterwards.
    bool works;
    bool pending;
  };
  const Case cases[] = {
      {"a reload that works",
       [](Holder& h, const std::string&) { return h.InitOrKeepTrying(Plain(server_->Address()), {}); }, true,
       false},
      {"a reload whose server is not there yet",
       [](Holder& h, const std::string& closed) { return h.InitOrKeepTrying(Plain(closed), {}); }, false, true},
      {"an Init that fails", [](Holder& h, const std::string& closed) { return h.Init(Plain(closed)); }, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedProof proof;
    Holder holder(proof.Get(), concurrent::Backoff{10ms, 40ms});
    ASSERT_FALSE(holder.Init(Plain(server_->Address())));

    std::optional<testsupport::ClosedPort> first(std::in_place);
    const std::string first_addr = first->Address();
    // Set before the first try, so that no background try can slip through ungated.
    proof.Gate(first_addr);
    Heard first_heard;
    (void)holder.InitOrKeepTrying(Plain(first_addr), first_heard.Reports());  // refused, as the port is closed
    // The held try already carries the first settings but has not connected yet, so the later
    // change arrives in the middle of it.
    ASSERT_TRUE(proof.WaitHeld(first_addr)) << "a background try under way";

    const testsupport::ClosedPort later;
    // An errors::Error is true when it holds an error, so the negation means success.
    EXPECT_EQ(!c.change(holder, later.Address()), c.works);
    EXPECT_EQ(holder.SettingsPending(), c.pending);
    // The held try goes on, and now its server answers.
    const auto first_server = ServerOn(first);
    ASSERT_NE(first_server, nullptr);
    // Opened only once the server is up, so that the held try succeeds. A proven but outdated
    // client is what the holder has to turn away; a failed try would show nothing.
    proof.Open();

    // Settings after those: once they are current, the held try has been decided.
    std::optional<testsupport::ClosedPort> last(std::in_place);
    const std::string last_addr = last->Address();
    Heard last_heard;
    (void)holder.InitOrKeepTrying(Plain(last_addr), last_heard.Reports());
    const auto last_server = ServerOn(last);
    ASSERT_NE(last_server, nullptr);
    ASSERT_TRUE(last_heard.WaitSwitched());

    // Exactly one: the held try succeeded, and the replaced settings were not proven again.
    EXPECT_EQ(proof.Succeeded(first_addr), 1) << "the held try met its server";
    // The outdated success must be neither reported nor, as the next line shows, made current.
    EXPECT_EQ(first_heard.Switched(), 0);
    EXPECT_EQ(holder.Client()->options().addr, last_addr);
    EXPECT_FALSE(holder.SettingsPending());
  }
}

TEST_F(PendingTest, ATryAgainstAServerThatNeverAnswersHoldsUpNobody) {
  WatchedProof proof;
  Holder holder(proof.Get(), concurrent::Backoff{10ms, 10ms});
  ASSERT_FALSE(holder.Init(Plain(server_->Address())));
  const auto before = holder.Client();

  testsupport::ClosedPort port;  // closed before the holder goes, which ends the try
  Options silent = Plain(port.Address());
  // Longer than kBound, so the try cannot time out while the checks below run.
  silent.read_timeout = 120s;
  // The port must still be closed for this call: were it listening, the first try would keep the
  // caller itself waiting for the 120 s.
  EXPECT_EQ(holder.InitOrKeepTrying(silent, {}).kind(), Kind::kUnavailable);
  // Now connections wait in the backlog, their PING never answered.
  ASSERT_TRUE(port.Listen());
  ASSERT_TRUE(port.WaitForConnection(kBound)) << "a background try connects";

  EXPECT_EQ(holder.Client(), before);
  EXPECT_FALSE(holder.Client()->Ping());
  // Both the current client and a reference taken earlier keep working during the try.
  EXPECT_FALSE(before->Do({"SET", "during-a-try", "x"}).err);
  EXPECT_TRUE(holder.SettingsPending());
  EXPECT_EQ(proof.Running(port.Address()), 1) << "all of the above while the try still waits for its answer";
}

// Settings that no server can make work are refused at once and not kept
// for tries; settings pending from before are given up, as by a later Init.
TEST_F(PendingTest, SettingsThatCanNeverWorkAreNotPending) {
  struct Case {
    std::string name;
    // Damages one part of otherwise working options, so the refusal can come only from that part.
    std::function<void(Options&)> spoil;
  };
  const Case cases[] = {
      {"a database other than 0 on a cluster",
       [](Options& o) {
         o.cluster = {server_->Address()};
         o.db = 1;
       }},
      {"a cluster seed without a port", [](Options& o) { o.cluster = {"127.0.0.1"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder holder(PingProof, concurrent::Backoff{10ms, 40ms});
    ASSERT_FALSE(holder.Init(Plain(server_->Address())));
    const auto before = holder.Client();
    const testsupport::ClosedPort port;
    (void)holder.InitOrKeepTrying(Plain(port.Address()), {});
    // Something must be pending beforehand, or the later check could not show that the refusal
    // gives it up.
    ASSERT_TRUE(holder.SettingsPending());

    Options spoiled = Plain(server_->Address());
    c.spoil(spoiled);
    Heard heard;
    EXPECT_EQ(holder.InitOrKeepTrying(spoiled, heard.Reports()).kind(), Kind::kInvalid);
    EXPECT_FALSE(holder.SettingsPending());
    // A refusal is reported like any failed try, although no further tries follow.
    EXPECT_EQ(heard.Failed().size(), 1u);
    EXPECT_EQ(holder.Client(), before);
  }
}

TEST_F(PendingTest, DestroyedWhileSettingsArePendingStopsItsTries) {
  const testsupport::ClosedPort port;
  // With an hour between tries, a destructor that merely waited for its thread would hang the
  // test.
  Holder holder(PingProof, concurrent::Backoff{1h, 1h});
  (void)holder.InitOrKeepTrying(Plain(port.Address()), {});
  EXPECT_TRUE(holder.SettingsPending());
  // The destructor stops the thread in its hour-long wait.
}

}  // namespace
}  // namespace redis
