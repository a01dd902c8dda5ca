// The play-user recorder: one Kafka message naming the users who played
// together becomes, for every user u, a sorted set "playUser_<u>" of the
// other users scored with the time of recording, living 48 hours.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/reflect/fields.h"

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

// Waits between tries while Redis cannot take a command: first, doubling up to max.
struct Backoff {
  std::chrono::milliseconds first{100};
  std::chrono::milliseconds max{5000};
};

inline constexpr std::size_t kDefaultMaxUsers = 200;

struct Options {
  // A message naming more users is refused: the work grows with the square
  // of its users.
  std::size_t max_users = kDefaultMaxUsers;
  Backoff backoff;
};

// Records one message value. Bad input (not JSON, no users, more users than
// options.max_users) is logged and counts as handled; nothing is written.
// Only an error reply known to be about the command or its key (WRONGTYPE,
// an argument error; see redis::CommandFault) drops the command, with one
// error line; after a dropped ZADD its user's EXPIRE is left out too, and
// the next command follows. Every other failure (unreachable, a refused
// AUTH or SELECT, LOADING, READONLY, NOPERM, any other ERR, a protocol
// error ...; see CurrentRedisOutage), and no client held yet, is waited
// out: the command under way is tried again with back-off, on the client
// current at each try. Stop is looked at before every command and during the
// back-off: once it is requested, returns handled = false at once with the
// stop's error (the Redis failure appended when it came during a back-off),
// so that the message is delivered again (its commands can be repeated).
// Message texts go into log lines with control characters escaped.
[[nodiscard]] std::pair<bool, errors::Error> Send(std::string_view value, std::stop_token stop = {}, const Options& options = {});

}  // namespace kafkaplayuser
