/*
 * Sends phases of commands to the masters of a Redis Cluster over blocking hiredis connections,
 * and builds such phases from a workload. Connect turns the slot map into a table from slot to
 * connection. Send then queues each command by its key's slot, writes to every master and collects
 * the replies, with each master's pending count tying the three steps together.
 * RunPipelinedBaseline knows only the send function it is given, so it also runs without a
 * cluster.
 */
#include "bench/scale/cluster_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <unordered_set>

#include "bench/scale/cluster_plain.h"
#include "pkg/redis/hiredis_errors.h"
#include "pkg/redis/options.h"
#include "pkg/redis/slot.h"
#include "platform/textfmt/textfmt.h"

namespace bench_scale {

errors::Result<std::unique_ptr<ClusterPipeline>> ClusterPipeline::Connect(const std::string& seed) {
  auto [map, merr] = ReadSlots(seed);
  if (merr) return {nullptr, merr};
  std::unique_ptr<ClusterPipeline> pipe(new ClusterPipeline());
  const std::vector<std::string>& masters = map.Masters();
  for (const std::string& master : masters) {
    auto [at, aerr] = redis::SplitAddress(master);
    if (aerr) return {nullptr, aerr};
    // Cleared so that the errno handed to ContextError can only come from this call.
    errno = 0;
    redis::ContextPtr ctx(redisConnect(at.host.c_str(), at.port));
    if (!ctx) return {nullptr, errors::Error(errors::Kind::kFailed, "redis " + master + ": out of memory")};
    if (ctx->err != 0) return {nullptr, redis::ContextError(*ctx, errno, master)};
    pipe->masters_.push_back(Master{std::move(ctx), master, 0});
  }
  pipe->by_slot_.resize(redis::kClusterSlots);
  for (int slot = 0; slot < redis::kClusterSlots; ++slot) {
    // Owner can be dereferenced for every slot because ReadSlots fails unless all of them are
    // served.
    const auto i = std::find(masters.begin(), masters.end(), *map.Owner(slot)) - masters.begin();
    pipe->by_slot_[static_cast<std::size_t>(slot)] = static_cast<std::uint16_t>(i);
  }
  return {std::move(pipe), errors::Error{}};
}

errors::Error ClusterPipeline::Send(const Commands& commands) {
  for (const auto& args : commands) {
    if (args.size() < 2) return errors::Error(errors::Kind::kInvalid, "a cluster command wants a key");
    Master& m = masters_[by_slot_[static_cast<std::size_t>(redis::KeySlot(args[1]))]];
    argv_.clear();
    lens_.clear();
    // Only pointers into args are gathered. hiredis formats the command into its own output
    // buffer, so both scratch vectors can be reused for the next one.
    for (const auto& a : args) {
      argv_.push_back(a.data());
      lens_.push_back(a.size());
    }
    if (redisAppendCommandArgv(m.ctx.get(), static_cast<int>(argv_.size()), argv_.data(), lens_.data()) !=
        REDIS_OK) {
      return errors::Error(errors::Kind::kFailed, "redis " + m.addr + ": out of memory");
    }
    ++m.pending;
  }
  // Every master's commands written before any reply is read, so that the
  // masters work at once.
  for (Master& m : masters_) {
    if (auto err = WriteAll(m)) return err;
  }
  errors::Error first;
  // Goes on to the other masters after an error, so that no connection is left with unread
  // replies; only the first error is kept.
  for (Master& m : masters_) {
    auto err = ReadReplies(m);
    if (err && !first) first = err;
  }
  return first;
}

errors::Error ClusterPipeline::WriteAll(Master& m) {
  // One call may write just part of the buffer; done turns 1 once it is empty. A master with
  // nothing pending is skipped.
  for (int done = 0; m.pending > 0 && done == 0;) {
    errno = 0;
    if (redisBufferWrite(m.ctx.get(), &done) != REDIS_OK) {
      m.pending = 0;
      return redis::ContextError(*m.ctx, errno, m.addr);
    }
  }
  return {};
}

errors::Error ClusterPipeline::ReadReplies(Master& m) {
  errors::Error first;
  for (; m.pending > 0; --m.pending) {
    void* raw = nullptr;
    errno = 0;
    if (redisGetReply(m.ctx.get(), &raw) != REDIS_OK) {
      // A failed connection delivers no more replies, so none may be counted as owed.
      m.pending = 0;
      return redis::ContextError(*m.ctx, errno, m.addr);
    }
    const redis::ReplyPtr reply(static_cast<redisReply*>(raw));
    // An error reply doesn't end the loop: replies left unread would be taken for those of the
    // next phase.
    if (reply->type == REDIS_REPLY_ERROR && !first) first = redis::ReplyError(*reply);
  }
  return first;
}

errors::Error RunPipelinedBaseline(const SendPhase& send, const bench_e2e::Workload& workload, int batch_messages) {
  // At least 1, or begin would never advance. Five messages in batches of 3 give the ranges 0 to 2
  // and 3 to 4.
  const std::size_t batch = static_cast<std::size_t>(std::max(batch_messages, 1));
  Commands zadds, expires;
  std::unordered_set<std::string> seen;
  for (std::size_t begin = 0; begin < workload.users.size(); begin += batch) {
    const std::string score = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    zadds.clear();
    expires.clear();
    seen.clear();
    const std::size_t end = std::min(begin + batch, workload.users.size());
    for (std::size_t i = begin; i < end; ++i) {
      const auto& users = workload.users[i];
      for (const auto& u : users) {
        std::vector<std::string> zadd{"ZADD", "playUser_" + u};
        for (const auto& v : users) {
          if (v == u) continue;
          zadd.push_back(score);
          zadd.push_back(v);
        }
        // Has to come before the move below, which empties zadd. More than two parts means at
        // least one score and member follow the key.
        if (seen.insert(zadd[1]).second) expires.push_back({"EXPIRE", zadd[1], "172800"});
        if (zadd.size() > 2) zadds.push_back(std::move(zadd));
      }
    }
    if (!zadds.empty()) {
      if (auto err = send(zadds)) return err;
    }
    if (!expires.empty()) {
      if (auto err = send(expires)) return err;
    }
  }
  return {};
}

}  // namespace bench_scale
