// Faults on the wire between a test's namespaces, as nftables rules: each
// Fault is a table of its own (named kNetnsPrefix…) in one namespace, with an
// input and an output chain; Heal, or the destructor, deletes the table and
// with it every rule, so packets flow again on the connections that were cut.
//
//   auto [cut, err] = testsupport::Fault::BlackHole(*ns, ns->TestAddress(), redis_port, Way::kBoth);
//   ASSERT_FALSE(err) << err.Text();
//   …
//   ASSERT_FALSE(cut->Heal());
//
// The rules match the far end's address and port, so every connection to that
// server is hit, the ones open before the fault too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "testing/netns/netns.h"

namespace testsupport {

enum class Way {
  kBoth,     // neither what is sent nor what comes back passes
  kReplies,  // what is sent arrives, nothing comes back (acknowledgements included)
  kConnects, // no new connection is made (its SYN is dropped); open ones carry on
};

class Fault {
 public:
  // Drops the packets to and/or from host:port that way names, seen from the
  // worker's side.
  static errors::Result<std::unique_ptr<Fault>> BlackHole(Netns& ns, const std::string& host, int port, Way way);
  // Answers every packet to host:port with a TCP reset: a connect is refused,
  // an open connection is reset at its next write.
  static errors::Result<std::unique_ptr<Fault>> Reset(Netns& ns, const std::string& host, int port);
  // Drops percent of the packets of host:port each way, at random.
  static errors::Result<std::unique_ptr<Fault>> Loss(Netns& ns, const std::string& host, int port, int percent);
  // Rules as nft statements in netns (either side), each put into the chain
  // named first ("input" or "output").
  static errors::Result<std::unique_ptr<Fault>> Rules(
      const std::string& netns, const std::vector<std::pair<std::string, std::string>>& rules);

  ~Fault();
  Fault(const Fault&) = delete;
  Fault& operator=(const Fault&) = delete;

  errors::Error Heal();

 private:
  Fault(std::string netns, std::string table) : netns_(std::move(netns)), table_(std::move(table)) {}
  std::string netns_;
  std::string table_;
  bool healed_ = false;
};

}  // namespace testsupport
