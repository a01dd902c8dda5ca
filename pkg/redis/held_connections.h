// The connections a session keeps between its commands, one per server,
// each with the pool it goes back to.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/redis/connection_pool.h"

namespace redis {

class HeldConnections {
 public:
  HeldConnections() = default;
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;
  HeldConnections(HeldConnections&&) = default;
  HeldConnections& operator=(HeldConnections&&) = default;

  // The connection kept for the server at address; nullptr when there is
  // none, or the one kept broke (it goes back to its pool, which drops it).
  Connection* For(std::string_view address) {
    Entry* entry = Find(address);
    return entry != nullptr ? &*entry->lease : nullptr;
  }

  // Sends args on the connection kept for the server at address, or on one
  // taken from the pool that pool_of() gives, which is then kept; a kept
  // connection that the server closed meanwhile is replaced at once (see
  // SendOnce).
  template <class PoolOf>
  errors::Result<Reply> Command(const std::string& address, PoolOf&& pool_of,
                                                        std::span<const std::string_view> args) {
    Entry* entry = Find(address);
    if (entry == nullptr) {
      std::shared_ptr<ConnectionPool> pool = pool_of();
      entry = first_ ? &more_.emplace_back(address, std::move(pool), Lease())
                     : &first_.emplace(address, std::move(pool), Lease());
    }
    return SendOnce(*entry->pool, entry->lease, [args](Connection& c) { return c.Command(args); });
  }

  // Gives every connection back.
  void Clear() {
    first_.reset();
    more_.clear();
  }

 private:
  struct Entry {
    Entry(std::string a, std::shared_ptr<ConnectionPool> p, Lease l)
        : address(std::move(a)), pool(std::move(p)), lease(std::move(l)) {}
    std::string address;
    std::shared_ptr<ConnectionPool> pool;  // outlives the lease: declared before it
    Lease lease;
  };
  // The entry of a usable connection kept for address; one left without a
  // connection, or with a broken one, is dropped.
  Entry* Find(std::string_view address) {
    const auto usable = [](const Entry& e) { return e.lease && !e.lease->Broken(); };
    if (first_ && first_->address == address) {
      if (usable(*first_)) return &*first_;
      first_.reset();
      return nullptr;
    }
    for (auto it = more_.begin(); it != more_.end(); ++it) {
      if (it->address != address) continue;
      if (usable(*it)) return &*it;
      more_.erase(it);
      return nullptr;
    }
    return nullptr;
  }

  // The first server's connection is held in place: a single-server
  // client's session allocates nothing for it.
  std::optional<Entry> first_;
  std::vector<Entry> more_;
};

}  // namespace redis
