/*
 * Sends Redis commands either through one server's pool or through a cluster client, whichever the
 * constructor built from the options. The command methods ask the cluster first, then the pool,
 * and with neither they return the error the constructor stored. Those members are set only during
 * construction, so later calls read them without a lock.
 */
#include "pkg/redis/pooled_client.h"

#include <tuple>
#include <utility>

#include "pkg/redis/cluster_client.h"
#include "pkg/redis/cluster_counters.h"
#include "pkg/redis/connection_pool.h"
#include "pkg/redis/held_connections.h"

namespace redis {
namespace {

// options with the TLS context its connections share, when it can be made.
Options WithTlsContext(Options options) {
  if (options.tls && !options.tls_context) options.tls_context = TlsContext::Create(*options.tls).value;
  return options;
}

}  // namespace

PooledClient::PooledClient(Options options, std::shared_ptr<ClusterCounters> counters)
    : options_(WithTlsContext(options.WithDefaults())),
      counters_(counters ? std::move(counters) : std::make_shared<ClusterCounters>()) {
  // Returning here leaves both pool_ and cluster_ null, which the command methods answer with
  // cluster_err_ and OpenConnections with 0.
  if (options_.tls && !options_.tls_context) {
    cluster_err_ = TlsContext::Create(*options_.tls).err;  // why it could not be made
    return;
  }
  if (options_.cluster.empty()) {
    pool_ = std::make_shared<ConnectionPool>(options_);
  } else {
    auto [cluster, err] = ClusterClient::Make(options_, *counters_);
    cluster_ = std::move(cluster);
    cluster_err_ = std::move(err);
  }
}

PooledClient::~PooledClient() = default;

int PooledClient::OpenConnections() const {
  if (cluster_) return cluster_->OpenConnections();
  return pool_ ? pool_->OpenCount() : 0;
}

errors::Result<Reply> PooledClient::Do(std::span<const std::string_view> args) {
  if (cluster_) return cluster_->Do(args);
  if (!pool_) return {{}, cluster_err_};
  Lease lease;
  return SendOnce(*pool_, lease, [args](Connection& c) { return c.Command(args); });
}

errors::Result<Reply> PooledClient::Do(std::span<const std::string_view> args,
                                                               HeldConnections& held) {
  if (cluster_) return cluster_->Do(args, &held);
  if (!pool_) return {{}, cluster_err_};
  return held.Command(options_.addr, [this] { return pool_; }, args);
}

errors::Result<std::size_t> PooledClient::SendMany(std::span<const std::span<const std::string_view>> commands,
                                                   std::vector<errors::Error>& reply_errors) {
  if (cluster_) return cluster_->SendMany(commands, reply_errors);
  if (!pool_) return {0, cluster_err_};
  auto [lease, err] = pool_->Acquire();
  if (err) return {0, err};
  errors::Result<std::size_t> sent = lease->SendMany(commands, reply_errors);
  // The batch goes again only if no command was answered: with even one reply in, a second run
  // could apply that command twice.
  if (sent.value > 0 || !ClosedAfterServing(*lease, sent.err)) return sent;
  // Reset while it sat idle, as for SendOnce: once more at once on a fresh one.
  lease = Lease();
  auto [fresh, ferr] = pool_->Acquire(ConnectionPool::Take::kFresh);
  if (ferr) return {0, ferr};
  return fresh->SendMany(commands, reply_errors);
}

errors::Error PooledClient::Prove() {
  if (cluster_) return cluster_->Prove();
  if (!pool_) return cluster_err_;
  return Ping();
}

bool PooledClient::AwaitsFailover() const { return cluster_ && cluster_->AwaitsFailover(); }

bool PooledClient::Covered() const { return cluster_ ? cluster_->Covered() : pool_ != nullptr; }

}  // namespace redis
