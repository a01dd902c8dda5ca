// A pair of network namespaces of a test's own, joined by a veth pair: the
// test side (where the test's servers run, the calling thread enters it) and
// the worker side (where the program under test runs). Nothing of it lives in
// the machine's own namespace, and its addresses exist only between the two.
//
//   auto [ns, err] = testsupport::Netns::Make();
//   ASSERT_FALSE(err) << err.Text();  // no namespaces here: the suite fails
//   auto worker = std::make_unique<Process>(Process::Options{ns->InWorker({BinPath("tablemates")})});
//
// Names start with kNetnsPrefix and carry the maker's pid; Make first removes
// the namespaces of makers that are gone, so a crashed test leaves nothing for
// long. The destructor ends the relays, puts the calling thread back into the
// namespace it came from and deletes both namespaces (and with them the veth
// pair and every rule).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "testing/netns/relay.h"

namespace testsupport {

inline constexpr char kNetnsPrefix[] = "tmns-";

// Deletes every namespace named kNetnsPrefix<pid>-… whose process is gone.
void SweepNamespaces();

// Runs argv to its end; its standard error is the error when it fails.
errors::Error RunCommand(const std::vector<std::string>& argv);

class Netns {
 public:
  static errors::Result<std::unique_ptr<Netns>> Make();
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& TestSide() const { return test_; }
  const std::string& WorkerSide() const { return worker_; }
  // The veth addresses: "10.213.n.1" on the test side, "10.213.n.2" on the worker side.
  const std::string& TestAddress() const { return test_address_; }
  const std::string& WorkerAddress() const { return worker_address_; }

  // argv run in the worker's namespace ("ip netns exec <worker side> …").
  std::vector<std::string> InWorker(std::vector<std::string> argv) const;
  std::vector<std::string> InTest(std::vector<std::string> argv) const;

  // The worker's 127.0.0.1:port leads to the test side's 127.0.0.1:target_port
  // (0: the same port) through a relay on each side of the veth pair. With tls
  // given, the worker's end is a TLS endpoint with that certificate and key.
  // Returns once both relays listen.
  errors::Error Forward(int port, int target_port = 0, const TlsEndpoint& tls = {});
  // As Forward, for a server on another loopback address of the test side
  // (say "127.0.0.2"): the worker's host:port leads to the test side's host:port.
  errors::Error ForwardHost(const std::string& host, int port);
  // Ends both relays of port and the connections through them.
  void Unforward(int port);
  // The connections the worker's end of port has accepted so far.
  std::size_t Connections(int port) const;

  // An nftables command run in the worker's namespace ("add rule …", "delete
  // rule …"); the namespace has the table "inet tm" with the chains "input" and
  // "output" (filter hooks, policy accept) once the first rule asks for it.
  errors::Error Nft(const std::string& command);

 private:
  Netns() = default;
  errors::Error Setup(int index);

  std::string test_;
  std::string worker_;
  std::string test_address_;
  std::string worker_address_;
  int home_fd_ = -1;  // the calling thread's namespace before it entered the test side
  bool nft_table_ = false;
  struct Forwarded {
    std::unique_ptr<Relay> far;   // on the test side
    std::unique_ptr<Relay> near;  // in the worker's namespace
  };
  std::map<int, Forwarded> forwards_;  // by the worker's port
};

}  // namespace testsupport
