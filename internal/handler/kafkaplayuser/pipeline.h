// The pipelined recorder: a batch of messages in two round trips per
// server instead of one round trip per command.
//
// First every ZADD of the batch, in message order and inside a message in
// the order Send sends them; then one EXPIRE per distinct key of the batch
// whose ZADDs were all accepted or that had none (a user named alone), in
// the order the keys were first named. The commands and their bytes are
// Send's; what changes is the waiting, the order (a batch's ZADDs before its
// EXPIREs) and that a key named by several messages of the batch gets one
// EXPIRE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>

#include "internal/handler/kafkaplayuser/togetherPlay.h"
#include "platform/errors/errors.h"

namespace kafkaplayuser {

// Up to this many messages in a batch when the settings name no limit.
inline constexpr std::size_t kDefaultBatchMessages = 256;
// And never more than this.
inline constexpr std::size_t kMaxBatchMessages = 10000;

struct BatchMessage {
  std::string_view value;
  std::int64_t timestamp_ms = 0;  // milliseconds since the epoch; 0: unknown
};

// Records a batch with Send's rules for input and replies: bad input is
// logged and counted and writes nothing; an error reply about the command
// or its key (WRONGTYPE, an argument error) drops that command with one
// line, and a dropped ZADD leaves its key without EXPIRE; every other
// failure is waited out with back-off (at most redis::kFailoverPoll apart
// while a cluster awaits a fail-over) and marks the recorder's outage, and
// the round trip is sent again from the first command not accepted, the
// later ones too, so that a later score never loses to an earlier one. The
// client is taken once per round trip. Stop is looked at before every round
// trip and during the back-off: once requested, returns handled = false
// with the stop's error, and the whole batch is to be delivered again.
//
// Counted: each message once by its own result, its age when the batch is
// done, the batch's size, every round trip, and each round trip as one try
// of a command.
errors::Result<bool> SendBatch(Recorder& recorder, std::span<const BatchMessage> batch, std::stop_token stop = {});

}  // namespace kafkaplayuser
