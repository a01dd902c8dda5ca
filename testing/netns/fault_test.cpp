/*
 * Runs one scenario against each kind of fault: a Python client in the worker's namespace talks to
 * a LineServer on the test's side. In every round one client connects before the fault, one during
 * it and one after Heal. A go file holds a client between its two requests, so the test can put
 * the fault in between, on a connection that is already open. What the clients print and what the
 * server recorded are compared with the table of cases.
 */
#include "testing/netns/fault.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "testing/process/process.h"
#include "testing/tempdir/temp_dir.h"
#include "testing/wait/eventually.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Listens on the test side's veth address; answers each line with "pong:"
// and the line, and keeps what arrived.
class LineServer {
 public:
  // When bind or listen fails, port_ stays 0, which the test asserts on, and no thread is started,
  // which is why the destructor asks joinable.
  explicit LineServer(const std::string& host) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accepter_ = std::thread([this] {
      for (;;) {
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        std::thread([this, conn] {
          std::string line;
          char c;
          while (::read(conn, &c, 1) == 1) {
            line.push_back(c);
            if (c != '\n') continue;
            {
              // Recorded before the reply is written, so once a client has seen "pong:first", its
              // "first" is already in arrived_.
              std::lock_guard lock(mu_);
              arrived_ += line;
            }
            // line still holds its newline, so the reply ends with one too.
            const std::string reply = "pong:" + line;
            (void)!::write(conn, reply.data(), reply.size());
            line.clear();
          }
          ::close(conn);
        }).detach();
      }
    });
  }
  // The shutdown wakes the accept blocked in the thread; without it the join could wait forever.
  ~LineServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (accepter_.joinable()) accepter_.join();
  }
  int Port() const { return port_; }
  std::string Arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread accepter_;
  std::mutex mu_;
  std::string arrived_;
};

// In the worker's namespace: connects (at most 3 s), prints "connected", sends
// "first", waits for the file go to exist, sends "second", and prints each
// reply it reads within 3 s, or "no reply".
constexpr char kClient[] = R"(
import os, socket, sys, time
host, port, go = sys.argv[1], int(sys.argv[2]), sys.argv[3]
try:
    s = socket.create_connection((host, port), timeout=3)
except OSError as e:
    print("connect failed:", type(e).__name__, flush=True); sys.exit(0)
print("connected", flush=True)
def ask(word):
    try:
        s.sendall(word.encode() + b"\n")
        print(s.recv(100).decode().strip() or "closed", flush=True)
    except OSError as e:
        print("no reply:", type(e).__name__, flush=True)
ask("first")
while not os.path.exists(go): time.sleep(0.01)
ask("second")
)";

TEST(Fault, CutsNewAndOpenConnectionsAndHeals) {
  TempDir dir("tm-fault");
  ASSERT_TRUE(dir.Made());
  std::ofstream(dir / "client.py") << kClient;
  auto [ns, err] = Netns::Make();
  ASSERT_FALSE(err) << err.Text();
  LineServer server(ns->TestAddress());
  ASSERT_GT(server.Port(), 0);
  const std::string host = ns->TestAddress();
  const int port = server.Port();

  using Make = std::function<errors::Result<std::unique_ptr<Fault>>()>;
  struct Case {
    const char* name;
    Make make;
    std::string opened;  // what a connection made during the fault prints
    std::string open;    // what a connection made before it prints for "second"
    bool arrives;        // whether "second" reaches the server
  };
  // In each case but "connects only" the open connection fails too. Total loss drops every packet
  // and so behaves like the black hole both ways. With replies dropped the client sees the same
  // time-out, and only the server's record tells that its request got through.
  const Case cases[] = {
      {"black hole both ways", [&] { return Fault::BlackHole(*ns, host, port, Way::kBoth); },
       "connect failed: TimeoutError", "no reply: TimeoutError", false},
      {"replies dropped", [&] { return Fault::BlackHole(*ns, host, port, Way::kReplies); },
       "connect failed: TimeoutError", "no reply: TimeoutError", true},
      {"connects only", [&] { return Fault::BlackHole(*ns, host, port, Way::kConnects); },
       "connect failed: TimeoutError", "pong:second", true},
      {"reset", [&] { return Fault::Reset(*ns, host, port); }, "connect failed: ConnectionRefusedError",
       "no reply: ConnectionResetError", false},
      {"total loss", [&] { return Fault::Loss(*ns, host, port, 100); }, "connect failed: TimeoutError",
       "no reply: TimeoutError", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of its own per round, go-0 to go-4, so the first client of a round finds its file
    // absent and waits.
    const std::string go = (dir / ("go-" + std::to_string(round++))).string();
    const auto client = [&] {
      Process::Options options;
      options.argv = ns->InWorker({"python3", (dir / "client.py").string(), host, std::to_string(port), go});
      return std::make_unique<Process>(std::move(options));
    };
    auto before = client();
    // Waits until the connection is open and has answered once, so that the fault meets an
    // established connection.
    ASSERT_TRUE(before->WaitForStdout("pong:first\n", 30s)) << before->Stdout() << before->Stderr();
    const std::size_t mark = server.Arrived().size();  // what this round's faulted write may add comes after
    const auto second_arrived = [&] { return server.Arrived().find("second", mark) != std::string::npos; };
    auto [fault, ferr] = c.make();
    ASSERT_FALSE(ferr) << ferr.Text();
    auto during = client();
    // Lets the waiting client send "second" now that the fault is in force. The client started
    // during the fault is not expected to get as far as its wait, as its connect should fail in
    // each case.
    std::ofstream{go};
    ASSERT_EQ(before->Wait(30s), 0) << before->Stderr();
    EXPECT_EQ(before->Stdout(), "connected\npong:first\n" + c.open + "\n");
    ASSERT_EQ(during->Wait(30s), 0) << during->Stderr();
    EXPECT_EQ(during->Stdout(), c.opened + "\n");
    if (c.arrives) {
      EXPECT_TRUE(Eventually(second_arrived, 10s));
    } else {
      // Looked at before Heal, since TCP may resend dropped bytes once packets pass again.
      EXPECT_FALSE(second_arrived()) << server.Arrived();
    }

    ASSERT_FALSE(fault->Heal());
    std::filesystem::remove(go);
    auto after = client();
    std::ofstream{go};
    ASSERT_EQ(after->Wait(30s), 0) << after->Stderr();
    EXPECT_EQ(after->Stdout(), "connected\npong:first\npong:second\n");
  }
}

}  // namespace
}  // namespace testsupport
