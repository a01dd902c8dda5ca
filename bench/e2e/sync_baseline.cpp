/*
 * Replays a workload as plain Redis commands, each sent only after the one before has succeeded.
 * The command building is kept apart from the sending, so the same sequence can run over any
 * SendCommand; the overload for a connection supplies one that keeps just the error.
 */
#include "bench/e2e/sync_baseline.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace bench_e2e {

errors::Error RunSyncBaseline(const SendCommand& send, const Workload& workload) {
  std::vector<std::string_view> args;
  std::string key;
  for (const auto& users : workload.users) {
    const std::string score = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    for (const auto& u : users) {
      key = "playUser_" + u;
      // Starts the list afresh for each user, because the old views point into the key just
      // overwritten.
      args.assign({"ZADD", key});
      for (const auto& v : users) {
        if (v == u) continue;
        args.push_back(score);
        args.push_back(v);
      }
      // Users a, b, c give ZADD playUser_a T b T c; a lone user leaves only the two leading words,
      // and ZADD without members is an error.
      if (args.size() > 2) {
        if (auto err = send(args)) return err;
      }
      const std::string_view expire[] = {"EXPIRE", key, "172800"};
      if (auto err = send(expire)) return err;
    }
  }
  return {};
}

errors::Error RunSyncBaseline(PlainRedis& conn, const Workload& workload) {
  return RunSyncBaseline([&conn](std::span<const std::string_view> args) { return conn.Command(args).err; },
                         workload);
}

}  // namespace bench_e2e
