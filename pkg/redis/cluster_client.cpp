/*
 * Routes a Redis command to the master that owns its key's slot, follows redirections, and rereads
 * the slot map when the cluster has changed. Do looks the slot up in a snapshot of the map, sends
 * through that master's pool, and lets the kind of error decide between another try and a return.
 * Maps are immutable and replaced whole under mu_, so a command keeps a consistent one while
 * another thread installs the next. A refresh takes refresh_mu_ first and mu_ only for short steps
 * inside it; no request here is sent with mu_ held. While a fail-over is awaited, tries bypass the
 * pools.
 */
#include "pkg/redis/cluster_client.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "pkg/redis/connection.h"
#include "pkg/redis/connection_pool.h"
#include "pkg/redis/held_connections.h"
#include "pkg/redis/reason.h"
#include "pkg/redis/redirect.h"
#include "pkg/redis/slot.h"
#include "platform/textfmt/textfmt.h"

namespace redis {
namespace {

using errors::Kind;

// Redirections followed for one command before it counts as not served for now.
constexpr int kMaxRedirects = 5;

// Steady rather than wall time, so a clock adjustment cannot stretch or cut an interval; a plain
// integer, so it fits the atomics.
std::int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Failures that leave the command without a reply from the node. Do takes them as a hint that the
// slot may have a new master.
bool Unreachable(const errors::Error& err) {
  return err.kind() == Kind::kUnavailable || err.kind() == Kind::kTimeout || err.kind() == Kind::kClosed;
}

// The node did answer, so the error's text is the server's and can be parsed for a redirection.
bool ErrorReply(const errors::Error& err) { return err.kind() == Kind::kReply || err.kind() == Kind::kNotReady; }

// Empty for an address that does not split.
std::string HostOf(const std::string& address) {
  auto [hp, err] = SplitAddress(address);
  return err ? std::string() : hp.host;
}

}  // namespace

errors::Result<std::shared_ptr<ClusterClient>> ClusterClient::Make(Options options,
                                                                                         ClusterCounters& counters) {
  if (options.db != 0) {
    return {nullptr, textfmt::Errorf(Kind::kInvalid, "redis: db is %d, but a Redis Cluster has only database 0",
                                     options.db)};
  }
  if (options.cluster.empty()) return {nullptr, errors::Error(Kind::kInvalid, "redis: no cluster seed address")};
  for (const auto& seed : options.cluster) {
    if (auto [hp, err] = SplitAddress(seed); err) return {nullptr, err};
  }
  // The constructor is private, which std::make_shared could not call.
  return {std::shared_ptr<ClusterClient>(new ClusterClient(options.WithDefaults(), counters)), errors::Error{}};
}

// The map starts out empty, not null, so Map() can be dereferenced before the first refresh; every
// slot is then without an owner.
ClusterClient::ClusterClient(Options options, ClusterCounters& counters)
    : options_(std::move(options)), counters_(counters), map_(std::make_shared<const SlotMap>()) {}

ClusterClient::~ClusterClient() = default;

std::shared_ptr<const SlotMap> ClusterClient::Map() const {
  std::lock_guard lock(mu_);
  return map_;
}

bool ClusterClient::Covered() const { return Map()->CoversAll(); }

std::vector<std::string> ClusterClient::Masters() const { return Map()->Masters(); }

int ClusterClient::OpenConnections() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& [address, pool] : pools_) n += pool->OpenCount();
  return n;
}

// The caller shares ownership, so a pool that Install drops meanwhile lives until its last user is
// done.
std::shared_ptr<ConnectionPool> ClusterClient::Pool(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = pools_.find(address);
  if (it == pools_.end()) {
    Options node = options_;
    node.addr = address;
    it = pools_.emplace(address, std::make_shared<ConnectionPool>(std::move(node))).first;
  }
  return it->second;
}

// Swaps the map and drops the pools of nodes that are no longer masters, in one step under mu_, so
// both change together for other threads.
void ClusterClient::Install(SlotMap map) {
  auto fresh = std::make_shared<const SlotMap>(std::move(map));
  std::vector<std::shared_ptr<ConnectionPool>> retired;  // closed outside the lock
  {
    std::lock_guard lock(mu_);
    map_ = fresh;
    for (auto it = pools_.begin(); it != pools_.end();) {
      const auto& masters = fresh->Masters();
      if (std::find(masters.begin(), masters.end(), it->first) == masters.end()) {
        retired.push_back(std::move(it->second));
        it = pools_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

errors::Result<Reply> ClusterClient::Send(const std::string& address,
                                                                  std::span<const std::string_view> args,
                                                                  bool asking) {
  const std::shared_ptr<ConnectionPool> pool = Pool(address);  // outlives the lease
  Lease lease;
  return SendOnce(*pool, lease, [&](Connection& c) -> errors::Result<Reply> {
    // The server applies ASKING only to the next command on the same connection, so both go out on
    // this one.
    if (asking) {
      const std::string_view command[] = {"ASKING"};
      if (auto [reply, aerr] = c.Command(command); aerr) return {{}, aerr};
    }
    return c.Command(args);
  });
}

errors::Result<std::unique_ptr<Connection>> ClusterClient::OpenBounded(const std::string& address) const {
  Options node = options_;
  node.addr = address;
  // The shorter bound wins: a dial time-out of 5000 ms becomes 750 ms, one of 200 ms stays.
  node.dial_timeout = std::min(node.dial_timeout, std::chrono::milliseconds(kFailoverTry));
  node.read_timeout = std::min(node.read_timeout, std::chrono::milliseconds(kFailoverTry));
  return Connection::Open(node);
}

// The connection belongs to this call and closes on return, whatever the outcome.
errors::Result<Reply> ClusterClient::SendBounded(const std::string& address,
                                                std::span<const std::string_view> args, bool asking) {
  auto [conn, err] = OpenBounded(address);
  if (err) return {{}, err};
  if (asking) {
    const std::string_view command[] = {"ASKING"};
    if (auto [reply, aerr] = conn->Command(command); aerr) return {{}, aerr};
  }
  return conn->Command(args);
}

// Asks the candidates in order and installs the first usable map. If none gives one, the map in
// force stays and the last failure is returned.
errors::Error ClusterClient::RefreshFrom(const std::vector<std::string>& candidates) {
  errors::Error last(Kind::kUnavailable, "redis: no cluster node to ask for the slot map");
  for (const std::string& address : candidates) {
    const std::string_view command[] = {"CLUSTER", "SLOTS"};
    bool known = false;
    {
      // Released before the question is sent: Send locks mu_ again through Pool, and a std::mutex
      // is not recursive.
      std::lock_guard lock(mu_);
      known = pools_.contains(address);
    }
    errors::Result<Reply> answer;
    if (known) {
      answer = Send(address, command, false);
    } else {
      // A seed that is not a master gets no pool: one connection for one question.
      Options node = options_;
      node.addr = address;
      auto [conn, cerr] = Connection::Open(node);
      answer = cerr ? errors::Result<Reply>{{}, cerr} : conn->Command(command);
    }
    if (answer.err) {
      last = answer.err;
      continue;
    }
    auto [map, perr] = SlotMap::FromClusterSlots(answer.value, address);
    if (perr) {
      last = perr;
      continue;
    }
    // A node that knows no slot owners must not wipe out a map that still routes, so the next
    // candidate is asked.
    if (map.Covered() == 0) {
      last = textfmt::Errorf(Kind::kNotReady, "CLUSTERDOWN redis %s serves no slot", address);
      continue;
    }
    Install(std::move(map));
    counters_.CountRefresh();
    return {};
  }
  return last;
}

errors::Error ClusterClient::Refresh(std::string_view avoid) {
  // Read before waiting for the lock. If two threads both see 7 and the first finishes its
  // refresh, the second then finds 8 and returns without asking again.
  const std::uint64_t seen = refreshes_.load(std::memory_order_acquire);
  std::lock_guard lock(refresh_mu_);
  if (refreshes_.load(std::memory_order_acquire) != seen) return {};
  std::vector<std::string> candidates = Map()->Masters();
  for (const auto& seed : options_.cluster) {
    if (std::find(candidates.begin(), candidates.end(), seed) == candidates.end()) candidates.push_back(seed);
  }
  // Moves the suspect node to the end and keeps the others in order: with a avoided, a, b, c
  // becomes b, c, a.
  if (const auto it = std::find(candidates.begin(), candidates.end(), avoid); it != candidates.end()) {
    std::rotate(it, it + 1, candidates.end());
  }
  errors::Error err = RefreshFrom(candidates);
  // Stamped after a failed refresh too, so that a cluster in trouble is not asked for its map at
  // every command.
  refreshed_at_.store(SteadyNanos(), std::memory_order_relaxed);
  refreshes_.fetch_add(1, std::memory_order_release);
  return err;
}

void ClusterClient::RefreshAtMostOften(std::string_view avoid) {
  const std::chrono::nanoseconds since(SteadyNanos() - refreshed_at_.load(std::memory_order_relaxed));
  if (since < options_.map_refresh_interval) return;
  (void)Refresh(avoid);  // a failed refresh shows as the map in force
}

// The stamp is not cleared when the window runs out; a success or a new owner does that.
bool ClusterClient::AwaitsFailover() const {
  const std::int64_t since = unreachable_since_.load(std::memory_order_relaxed);
  return since != 0 && std::chrono::nanoseconds(SteadyNanos() - since) < kFailoverWindow;
}

void ClusterClient::AwaitFailover() {
  // Only a zero is replaced, so repeated failures do not extend the window.
  std::int64_t none = 0;
  (void)unreachable_since_.compare_exchange_strong(none, SteadyNanos(), std::memory_order_relaxed);
}

errors::Result<Reply> ClusterClient::Do(std::span<const std::string_view> args,
                                                                HeldConnections* held) {
  if (args.empty()) return {{}, errors::Error(Kind::kInvalid, "redis: a command needs 1 to INT_MAX arguments")};
  const int slot = args.size() > 1 ? KeySlot(args[1]) : 0;
  std::shared_ptr<const SlotMap> map = Map();
  // Also the path of the first command on a client that has read no map yet. Held connections go
  // back first, since the refresh may need one from the same pool.
  if (map->Owner(slot) == nullptr) {
    if (held != nullptr) held->Clear();
    RefreshAtMostOften();
    map = Map();
  }
  const std::string* owner = map->Owner(slot);
  if (owner == nullptr) {
    return {{}, textfmt::Errorf(Kind::kNotReady, "CLUSTERDOWN Hash slot not served (slot %d)", slot)};
  }
  // A copy, because owner points into map, which moved_on replaces.
  std::string target = *owner;
  bool asking = false;
  errors::Error last;
  // After a refresh: whether the slot has another owner now, which becomes the target.
  const auto moved_on = [&] {
    map = Map();
    owner = map->Owner(slot);
    if (owner == nullptr || *owner == target) return false;
    target = *owner;
    asking = false;
    return true;
  };
  // Hops 0 to 5: the first try and up to five more.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    // The bounded try comes before the held connection. Held ones serve hop 0 only, as any failure
    // clears them.
    auto [reply, err] = AwaitsFailover()                ? SendBounded(target, args, asking)
                        : hop == 0 && held != nullptr ? held->Command(target, [&] { return Pool(target); }, args)
                                                      : Send(target, args, asking);
    if (!err) {
      if (unreachable_since_.load(std::memory_order_relaxed) != 0) unreachable_since_.store(0, std::memory_order_relaxed);
      return {std::move(reply), errors::Error{}};
    }
    if (held != nullptr) held->Clear();  // before a refresh or a redirection takes connections of its own
    if (Unreachable(err)) {
      RefreshAtMostOften(target);
      const bool promoted = moved_on();
      if (promoted) {
        unreachable_since_.store(0, std::memory_order_relaxed);
      } else {
        AwaitFailover();
      }
      if (promoted && hop < kMaxRedirects) continue;  // a promoted replica: no reason to wait
      return {{}, err};  // the command's own error is the one to report
    }
    if (!ErrorReply(err)) return {{}, err};
    const std::optional<Redirect> redirect = ParseRedirect(err.Text());
    if (!redirect) {
      // Other error replies, such as a wrong key type, are the command's own result and go
      // straight to the caller.
      if (ReplyReason(err.Text()) != "clusterdown") return {{}, err};
      RefreshAtMostOften();
      if (hop < kMaxRedirects && moved_on()) continue;
      return {{}, err};
    }
    // A redirection without a host means the node that sent it: port 7001 from node-a:7000 leads
    // to node-a:7001.
    const std::string to = JoinHostPort(redirect->host.empty() ? HostOf(target) : redirect->host, redirect->port);
    target = to;
    if (redirect->type == Redirect::Type::kMoved) {
      counters_.CountMoved();
      {
        // Patched from the current map_, not from this command's snapshot, so slots changed
        // meanwhile by other threads are kept. The lock ends before the refresh, which takes mu_
        // itself.
        std::lock_guard lock(mu_);
        map_ = std::make_shared<const SlotMap>(map_->WithOwner(redirect->slot, target));
      }
      RefreshAtMostOften();
      asking = false;
    } else {
      counters_.CountAsk();
      // Holds for the next try; a MOVED after it clears it again.
      asking = true;
    }
    // Keeps the redirection's text, from which the caller can tell the reason once the hops run
    // out.
    last = err;
  }
  // Redirected round in circles: the map is in flux, try again later (reason "redirect").
  return {{}, errors::Error(Kind::kNotReady, last.Text())};
}

// The refresh comes first, since coverage and the masters to ping are read from the map it leaves.
// The first master that fails ends the proof with its error.
errors::Error ClusterClient::Prove() {
  if (auto err = Refresh()) return err;
  const std::shared_ptr<const SlotMap> map = Map();
  if (!map->CoversAll()) {
    return textfmt::Errorf(Kind::kNotReady, "CLUSTERDOWN redis cluster: %d of %d slots served", map->Covered(),
                           kClusterSlots);
  }
  for (const std::string& master : map->Masters()) {
    const std::string_view ping[] = {"PING"};
    if (auto [reply, err] = Send(master, ping, false); err) return err;
  }
  return {};
}

}  // namespace redis
