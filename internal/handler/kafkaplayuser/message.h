// What both senders of the recorder share: the pieces of a message's
// commands, the texts of the lines that refuse a message, and counting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/metrics/metrics.h"
#include "platform/errors/errors.h"

namespace kafkaplayuser {

inline constexpr std::string_view kKeyPrefix = "playUser_";
inline constexpr std::string_view kTTLSeconds = "172800";
// How much of a refused message goes into its log line.
inline constexpr std::size_t kLoggedValueBytes = 256;

// The lines of a message that is not recorded, and of its commands.
inline constexpr std::string_view kEchoLine = "【PlayUser】:%s";
inline constexpr std::string_view kBadJSONLine = "KafkaWrite playuser json data:%s err:%s";
inline constexpr std::string_view kNoUsersLine = " playuser send msg:%s  not user";
inline constexpr std::string_view kTooManyUsersLine = "playuser send msg:%s users:%d over limit:%d";
inline constexpr std::string_view kDroppedLine = "playuser redis %s %s err:%s";
inline constexpr std::string_view kOutageLine = "playuser redis %s, retrying %s %s err:%s";
inline constexpr std::string_view kRecoveredLine = "playuser redis answers again, %s %s sent";

// The user list without commas at either end; empty when it names nobody.
std::string_view TrimCommas(std::string_view s);
// Users in a trimmed, non-empty list.
std::size_t CountUsers(std::string_view trimmed);
// Every entry of the list, empty ones included.
std::vector<std::string_view> SplitCommas(std::string_view s);
// The score of a message's commands: now, in whole seconds since the epoch.
std::string ScoreNow();

// Counting without a registry is one branch.
inline void Count(metrics::Registry* counts, metrics::MessageResult result) {
  if (counts != nullptr) counts->CountMessage(result);
}
inline void CountRedisError(metrics::Registry* counts, std::string_view reason) {
  if (counts != nullptr) counts->CountRedisError(reason);
}
// The age of a recorded message from its Kafka timestamp (0: unknown) at
// done; the clock is read only while counting is on.
void ObserveAge(metrics::Registry* counts, std::int64_t timestamp_ms);
void ObserveAge(metrics::Registry* counts, std::int64_t timestamp_ms, std::chrono::system_clock::time_point done);
// Whether the registry counts: what to look at before reading a clock for it.
inline bool Counting(const metrics::Registry* counts) { return counts != nullptr && counts->Enabled(); }

// The error of a message left unhandled by a stop; cause is the Redis
// failure being waited out, if any.
errors::Error Stopped(const errors::Error& cause = {});

}  // namespace kafkaplayuser
