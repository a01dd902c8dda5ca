// The play-user recorder: one Kafka message naming the users who played
// together becomes, for every user u, a sorted set "playUser_<u>" of the
// other users scored with the time of recording, living 48 hours. A
// Recorder keeps its options, its counters and, from one message to the
// next, whether Redis is in an outage.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "internal/handler/kafkaplayuser/outage.h"
#include "platform/concurrent/backoff.h"
#include "platform/errors/errors.h"
#include "platform/reflect/fields.h"

namespace metrics {
class Registry;
}  // namespace metrics

namespace kafkaplayuser {

struct UserInfo {
  std::string PlayUsers;      // user identifiers joined by commas
  std::string UUID;           // decoded, not used
  std::string ClubFriendsID;  // decoded, not used

  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("PlayUsers", &UserInfo::PlayUsers, {{"json", "playUsers"}}),
        reflect::MakeField("UUID", &UserInfo::UUID, {{"json", "uuid"}}),
        reflect::MakeField("ClubFriendsID", &UserInfo::ClubFriendsID, {{"json", "club_friends_id"}}),
    };
  }
};

inline constexpr std::size_t kDefaultMaxUsers = 200;

struct Options {
  // A message naming more users is refused: the work grows with the square
  // of its users.
  std::size_t max_users = kDefaultMaxUsers;
  concurrent::Backoff backoff;  // between tries while Redis cannot take a command
};

class Recorder;

// Records one message value. Bad input (not JSON, no users, more users than
// options.max_users) is logged and counts as handled; nothing is written.
// Only an error reply known to be about the command or its key (WRONGTYPE,
// an argument error; see redis::CommandFault) drops the command, with one
// error line; after a dropped ZADD its user's EXPIRE is left out too, and
// the next command follows. Every other failure (unreachable, a refused
// AUTH or SELECT, LOADING, READONLY, NOPERM, any other ERR, a protocol
// error ...; see Recorder::Outage), and no client held yet, is waited
// out: the command under way is tried again with back-off (at most
// redis::kFailoverPoll apart while a cluster awaits a fail-over), on the client
// current at each try; the outage lasts, in the recorder, until a command
// goes through, in this message or a later one. Stop is looked at before every command and during the
// back-off: once it is requested, returns handled = false at once with the
// stop's error (the Redis failure appended when it came during a back-off),
// so that the message is delivered again (its commands can be repeated).
// Message texts go into log lines with control characters escaped. Safe
// from any thread.
//
// Counted: the outcome (recorded, or partial when a command was dropped),
// every try of a command by how it ended, and, once recorded, the age of the
// message from timestamp_ms (milliseconds since the epoch; 0: unknown).
errors::Result<bool> Send(Recorder& recorder, std::string_view value, std::stop_token stop = {},
                                                  std::int64_t timestamp_ms = 0);

// The same through a recorder of its own for this message: nothing
// counted, no outage carried over from an earlier message.
errors::Result<bool> Send(std::string_view value, std::stop_token stop = {}, const Options& options = {});

class Recorder {
 public:
  // Counts into counts (none: nothing counted), which must outlive the
  // recorder; every reason a Redis failure can have is in counts from here on.
  explicit Recorder(Options options = {}, metrics::Registry* counts = nullptr);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  const Options& options() const { return options_; }
  // Whether Redis is in an outage right now. Safe from any thread.
  RedisOutage Outage() const { return outage_.Current(); }

 private:
  friend errors::Result<bool> Send(Recorder&, std::string_view, std::stop_token, std::int64_t);
  friend class PipelinedBatch;  // pipeline.cpp

  const Options options_;
  metrics::Registry* const counts_;
  OutageState outage_;
};

}  // namespace kafkaplayuser
