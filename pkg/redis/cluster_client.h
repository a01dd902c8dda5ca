// A Redis Cluster client: one connection pool per master, each command sent
// to the master of its key's slot.
//
// The slot map is read with CLUSTER SLOTS from a known master or a seed,
// one refresh at a time. MOVED patches the map, refreshes it and resends the
// command to the new owner; ASK sends ASKING and the command to the named
// node once, leaving the map as it is. TRYAGAIN, CLUSTERDOWN, a slot nobody
// serves and a node that cannot be reached come back as retryable errors
// (the map is refreshed first), so a caller that waits them out follows a
// replica the cluster promotes without any change of settings.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/redis/cluster_counters.h"
#include "pkg/redis/options.h"
#include "pkg/redis/reply.h"
#include "pkg/redis/slot_map.h"
#include "pkg/redis/universal_client.h"
#include "platform/errors/errors.h"

namespace redis {

class ConnectionPool;

struct ClusterOptions {
  std::vector<std::string> seeds;  // "host:port" of any nodes
  Options node;                    // for every node; addr is not used, db must be 0
};

class ClusterClient final : public UniversalClient {
 public:
  // Does not connect. Options with a db other than 0 or without seeds are
  // kInvalid. The counters must outlive the client.
  [[nodiscard]] static std::pair<std::shared_ptr<ClusterClient>, errors::Error> Make(ClusterOptions options,
                                                                                   ClusterCounters& counters);
  ~ClusterClient() override;
  ClusterClient(const ClusterClient&) = delete;
  ClusterClient& operator=(const ClusterClient&) = delete;

  // Routes by the slot of args[1]; a command without a key goes to the
  // master of slot 0.
  [[nodiscard]] std::pair<Reply, errors::Error> Do(std::span<const std::string_view> args) override;
  using UniversalClient::Do;

  // Reads the slot map, which must cover every slot, and PINGs every master.
  errors::Error Prove() override;
  bool Covered() const override;

  // The masters of the map in force.
  std::vector<std::string> Masters() const;

 private:
  ClusterClient(ClusterOptions options, ClusterCounters& counters);

  // The pool of the node at address, made on first use.
  std::shared_ptr<ConnectionPool> Pool(const std::string& address);
  std::shared_ptr<const SlotMap> Map() const;
  // Reads the map anew, asking the masters of the map in force and then the
  // seeds, the node at avoid last. A refresh that another thread started
  // meanwhile stands for this one.
  errors::Error Refresh(std::string_view avoid = {});
  errors::Error RefreshFrom(const std::vector<std::string>& candidates);
  void Install(SlotMap map);
  [[nodiscard]] std::pair<Reply, errors::Error> Send(const std::string& address,
                                                     std::span<const std::string_view> args, bool asking);

  const ClusterOptions options_;
  ClusterCounters& counters_;

  mutable std::mutex mu_;  // guards map_ and pools_
  std::shared_ptr<const SlotMap> map_;
  std::map<std::string, std::shared_ptr<ConnectionPool>, std::less<>> pools_;

  std::mutex refresh_mu_;            // one refresh at a time
  std::atomic<std::uint64_t> refreshes_{0};  // refreshes that ended, to spot one that ran meanwhile
};

}  // namespace redis
