/*
 * Reads a cluster's slot map and uses it to send single commands, each waiting for its reply, to
 * the master that serves the key. Connect opens one connection per master and fills a table from
 * slot to connection, which Command looks up by the key's hash. DBSize and FlushAll instead go
 * through all the connections in turn.
 */
#include "bench/scale/cluster_plain.h"

#include <algorithm>

#include "pkg/redis/connection.h"
#include "pkg/redis/options.h"
#include "pkg/redis/slot.h"
#include "platform/textfmt/textfmt.h"

namespace bench_scale {

errors::Result<redis::SlotMap> ReadSlots(const std::string& seed) {
  redis::Options options;
  options.addr = seed;
  auto [conn, cerr] = redis::Connection::Open(options.WithDefaults());
  if (cerr) return {redis::SlotMap(), cerr};
  constexpr std::string_view kSlots[] = {"CLUSTER", "SLOTS"};
  auto [reply, rerr] = conn->Command(kSlots);
  if (rerr) return {redis::SlotMap(), rerr};
  auto [map, merr] = redis::SlotMap::FromClusterSlots(reply, seed);
  if (merr) return {redis::SlotMap(), merr};
  // Both Connect functions look up the owner of every slot without a check, so a map with gaps
  // must not get past here.
  if (!map.CoversAll()) {
    return {redis::SlotMap(), textfmt::Errorf(errors::Kind::kState, "redis %s: %d of %d slots served", seed,
                                              map.Covered(), redis::kClusterSlots)};
  }
  return {std::move(map), errors::Error{}};
}

errors::Result<std::unique_ptr<ClusterPlain>> ClusterPlain::Connect(const std::string& seed) {
  auto [map, merr] = ReadSlots(seed);
  if (merr) return {nullptr, merr};

  std::unique_ptr<ClusterPlain> plain(new ClusterPlain());
  plain->masters_ = map.Masters();
  for (const std::string& master : plain->masters_) {
    auto [at, aerr] = redis::SplitAddress(master);
    if (aerr) return {nullptr, aerr};
    auto [c, err] = bench_e2e::PlainRedis::Connect(at.host, at.port);
    if (err) return {nullptr, err};
    plain->conns_.push_back(std::move(c));
  }
  plain->by_slot_.resize(redis::kClusterSlots);
  for (int slot = 0; slot < redis::kClusterSlots; ++slot) {
    const auto i = std::find(plain->masters_.begin(), plain->masters_.end(), *map.Owner(slot)) - plain->masters_.begin();
    // A borrowed pointer: conns_ owns the connection, and by_slot_ is valid only as long as conns_
    // keeps it.
    plain->by_slot_[static_cast<std::size_t>(slot)] = plain->conns_[static_cast<std::size_t>(i)].get();
  }
  return {std::move(plain), errors::Error{}};
}

errors::Error ClusterPlain::Command(std::span<const std::string_view> args) {
  if (args.size() < 2) return errors::Error(errors::Kind::kInvalid, "a cluster command wants a key");
  return by_slot_[static_cast<std::size_t>(redis::KeySlot(args[1]))]->Command(args).err;
}

errors::Result<long long> ClusterPlain::DBSize() {
  long long total = 0;
  for (const auto& c : conns_) {
    auto [keys, err] = c->DBSize();
    // One failing master makes the whole count fail, with 0 rather than a partial sum.
    if (err) return {0, err};
    total += keys;
  }
  return {total, errors::Error{}};
}

// Stops at the first failure, when the masters before it are already flushed.
errors::Error ClusterPlain::FlushAll() {
  for (const auto& c : conns_) {
    if (auto err = c->FlushAll()) return err;
  }
  return {};
}

}  // namespace bench_scale
