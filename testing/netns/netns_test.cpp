/*
 * Exercises namespace pairs with real traffic: a socat client in the worker's namespace sends a
 * line through the relays to a listener that the test thread opened on the test side. The cases
 * cover plain forwarding, certificate checks at the TLS end, nftables rules that cut and restore
 * traffic, and the sweeping of leftovers. Make must come before a ListeningPort is opened, since a
 * socket belongs to the namespace its thread is in at that moment.
 */
#include "testing/netns/netns.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/net/ports.h"
#include "testing/process/process.h"
#include "testing/tls/test_pki.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

bool Exists(const std::string& netns) { return std::filesystem::exists("/run/netns/" + netns); }

// Answers one connection on listener: "pong:" and the line it read, then closes.
std::thread PongOnce(int listener) {
  // The listener already queues connections, so the client may start before this thread reaches
  // accept. A caller must join the thread, which blocks until one connection arrives.
  return std::thread([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1) {
      line.push_back(c);
      if (c == '\n') break;
    }
    const std::string reply = "pong:" + line;
    (void)!::write(fd, reply.data(), reply.size());
    ::close(fd);
  });
}

// What the worker's side reads back after sending "ping" to 127.0.0.1:port
// through the socat address given ("TCP:…", "OPENSSL:…").
std::unique_ptr<Process> Ping(const Netns& ns, const std::string& address) {
  Process::Options options;
  // The input ends right after "ping"; -t 30 keeps socat waiting for the reply after that, where
  // its short default could cut it off. The shell's status is that of socat, the last command of
  // the pipeline.
  options.argv = ns.InWorker({"sh", "-c", "echo ping | socat -t 30 - '" + address + "'"});
  return std::make_unique<Process>(std::move(options));
}

TEST(Netns, ForwardsFromTheWorkersLoopbackToTheTestsAndNothingElse) {
  auto [ns, err] = Netns::Make();
  ASSERT_FALSE(err) << err.Text();
  ListeningPort server;  // in the test side: this thread entered it
  ASSERT_TRUE(server.Listening());
  ASSERT_FALSE(ns->Forward(server.Port()));
  auto pong = PongOnce(server.Fd());
  auto client = Ping(*ns, "TCP:127.0.0.1:" + std::to_string(server.Port()));
  // A time-out gives an empty optional, which differs from 0 and so fails here too.
  ASSERT_EQ(client->Wait(30s), 0) << client->Stderr();
  pong.join();
  EXPECT_EQ(client->Stdout(), "pong:ping\n");

  // A port that is not forwarded does not reach the test side.
  ListeningPort other;
  // The port listens on the test side's loopback, but the worker has a loopback of its own where
  // nothing listens on it.
  auto refused = Ping(*ns, "TCP:127.0.0.1:" + std::to_string(other.Port()));
  EXPECT_NE(refused->Wait(30s), 0);
}

TEST(Netns, TlsEndpointIsVerifiedByTheClient) {
  // Two authorities; the relay shows a certificate of the first.
  auto [ours, ours_err] = TestPki::Create("netns test CA");
  ASSERT_FALSE(ours_err) << ours_err.Text();
  auto [other, other_err] = TestPki::Create("another CA");
  ASSERT_FALSE(other_err) << other_err.Text();
  auto [shown, issue_err] = ours->Issue({"relay", {}, {"127.0.0.1"}});
  ASSERT_FALSE(issue_err) << issue_err.Text();
  auto [ns, err] = Netns::Make();
  ASSERT_FALSE(err) << err.Text();
  ListeningPort server;
  ASSERT_TRUE(server.Listening());
  ASSERT_FALSE(ns->Forward(server.Port(), 0, {shown.cert, shown.key}));
  const std::string target = "OPENSSL:127.0.0.1:" + std::to_string(server.Port());

  struct Case {
    const char* name;
    std::string ca;
    bool answered;
  };
  for (const auto& c : {Case{"its own authority", ours->CaFile(), true},
                        Case{"another authority", other->CaFile(), false}}) {
    SCOPED_TRACE(c.name);
    std::thread pong;
    // A client that rejects the certificate sends no request through, so a thread waiting in
    // accept would have nothing to answer and the join below would hang.
    if (c.answered) pong = PongOnce(server.Fd());
    auto client = Ping(*ns, target + ",cafile=" + c.ca);
    const auto status = client->Wait(30s);
    if (pong.joinable()) pong.join();
    if (c.answered) {
      EXPECT_EQ(status, 0) << client->Stderr();
      EXPECT_EQ(client->Stdout(), "pong:ping\n");
    } else {
      EXPECT_NE(status, 0);
      EXPECT_EQ(client->Stdout(), "");
    }
  }
}

TEST(Netns, RulesInTheWorkersNamespaceCutAndHeal) {
  auto [ns, err] = Netns::Make();
  ASSERT_FALSE(err) << err.Text();
  ListeningPort server;
  ASSERT_TRUE(server.Listening());
  ASSERT_FALSE(ns->Forward(server.Port()));
  const std::string target = "TCP:127.0.0.1:" + std::to_string(server.Port());
  // The client's connection to its own loopback passes the worker's output hook. A reset makes it
  // fail at once, where a dropped packet would leave it retrying.
  ASSERT_FALSE(ns->Nft("add rule inet tm output tcp dport " + std::to_string(server.Port()) +
                       " reject with tcp reset"));
  auto cut = Ping(*ns, target);
  EXPECT_NE(cut->Wait(30s), 0);

  // Flushing removes the rules but keeps the chain, whose accept policy lets traffic through
  // again. The relays have run on throughout.
  ASSERT_FALSE(ns->Nft("flush chain inet tm output"));
  auto pong = PongOnce(server.Fd());
  auto healed = Ping(*ns, target);
  EXPECT_EQ(healed->Wait(30s), 0) << healed->Stderr();
  pong.join();
  EXPECT_EQ(healed->Stdout(), "pong:ping\n");
}

TEST(Netns, LeftoversOfGoneMakersAreSweptAndOwnNamespacesDeleted) {
  // A pid that has just ended, and ours.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  // Reaping is needed: an unreaped child still answers signal 0, and the sweep would take its pid
  // for a living maker.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string leftover = std::string(kNetnsPrefix) + std::to_string(gone) + "-0-t";
  // The index 999 keeps this name apart from the low numbers Make hands out in this process.
  const std::string alive = std::string(kNetnsPrefix) + std::to_string(::getpid()) + "-999-t";
  ASSERT_FALSE(RunCommand({"ip", "netns", "add", leftover}));
  ASSERT_FALSE(RunCommand({"ip", "netns", "add", alive}));

  // Copied out because ns is destroyed at the end of the block, and the checks after it need the
  // names.
  std::string test_side, worker_side;
  {
    auto [ns, err] = Netns::Make();
    ASSERT_FALSE(err) << err.Text();
    EXPECT_FALSE(Exists(leftover));
    EXPECT_TRUE(Exists(alive));
    test_side = ns->TestSide();
    worker_side = ns->WorkerSide();
    EXPECT_TRUE(Exists(test_side));
    EXPECT_TRUE(Exists(worker_side));
  }
  EXPECT_FALSE(Exists(test_side));
  EXPECT_FALSE(Exists(worker_side));
  // Our pid is alive, so no sweep of ours would remove this one. That the deletion succeeds also
  // shows that the destructor left it alone.
  EXPECT_FALSE(RunCommand({"ip", "netns", "delete", alive}));
}

}  // namespace
}  // namespace testsupport
