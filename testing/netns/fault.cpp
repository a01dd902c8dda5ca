/*
 * Turns each kind of fault into nftables rules and loads them with nft inside a namespace.
 * BlackHole, Reset and Loss only build rule texts, using Match for the server's address, and pass
 * them with the worker's namespace to Rules, which makes the table. The Fault returned remembers
 * namespace and table name, which is all that Heal needs to undo it.
 */
#include "testing/netns/fault.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "platform/textfmt/textfmt.h"

namespace testsupport {
namespace {

std::string Match(const std::string& chain, const std::string& host, int port) {
  // Outbound packets go to the server, inbound ones come from it.
  return chain == "output" ? textfmt::Sprintf("ip daddr %s tcp dport %d", host, port)
                           : textfmt::Sprintf("ip saddr %s tcp sport %d", host, port);
}

}  // namespace

errors::Result<std::unique_ptr<Fault>> Fault::Rules(const std::string& netns,
                                                    const std::vector<std::pair<std::string, std::string>>& rules) {
  // The process id and this counter keep table names apart, so several faults can be in force at
  // once and each heals alone.
  static std::atomic<int> made{0};
  const std::string table = textfmt::Sprintf("%sfault-%d-%d", kNetnsPrefix, static_cast<int>(::getpid()), made++);
  // One nft run: the table comes with all its rules or not at all.
  std::string script = textfmt::Sprintf(
      "add table inet %s; "
      "add chain inet %s input { type filter hook input priority -10; policy accept; }; "
      "add chain inet %s output { type filter hook output priority -10; policy accept; }",
      table, table, table);
  for (const auto& [chain, rule] : rules) textfmt::Append(script, "; add rule inet %s %s %s", table, chain, rule);
  if (auto err = RunCommand({"ip", "netns", "exec", netns, "nft", script})) return {nullptr, err};
  return {std::unique_ptr<Fault>(new Fault(netns, table)), errors::Error{}};
}

errors::Result<std::unique_ptr<Fault>> Fault::BlackHole(Netns& ns, const std::string& host, int port, Way way) {
  if (way == Way::kConnects) {
    // A SYN without ACK opens a connection; nothing else is matched.
    return Rules(ns.WorkerSide(), {{"output", Match("output", host, port) + " tcp flags & (syn | ack) == syn drop"}});
  }
  // Dropping input alone lets the requests through but loses the answers, which is kReplies; kBoth
  // adds the other direction.
  std::vector<std::pair<std::string, std::string>> rules = {{"input", Match("input", host, port) + " drop"}};
  if (way == Way::kBoth) rules.emplace_back("output", Match("output", host, port) + " drop");
  return Rules(ns.WorkerSide(), rules);
}

errors::Result<std::unique_ptr<Fault>> Fault::Reset(Netns& ns, const std::string& host, int port) {
  return Rules(ns.WorkerSide(), {{"output", Match("output", host, port) + " reject with tcp reset"}});
}

errors::Result<std::unique_ptr<Fault>> Fault::Loss(Netns& ns, const std::string& host, int port, int percent) {
  if (percent <= 0 || percent > 100) return {nullptr, errors::New(textfmt::Sprintf("loss of %d%%", percent))};
  // numgen's value is 0-99: "< 100" is out of its range.
  const std::string loss = textfmt::Sprintf(" numgen random mod 100 <= %d drop", percent - 1);
  return Rules(ns.WorkerSide(), {{"input", Match("input", host, port) + loss},
                                 {"output", Match("output", host, port) + loss}});
}

Fault::~Fault() { (void)Heal(); }

errors::Error Fault::Heal() {
  if (healed_) return {};
  // Set before the command runs, so a deletion that failed is not tried again by the destructor.
  healed_ = true;
  return RunCommand({"ip", "netns", "exec", netns_, "nft", "delete table inet " + table_});
}

}  // namespace testsupport
