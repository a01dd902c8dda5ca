// The play-user recorder: one Kafka message naming the users who played
// together becomes, for every user u, a sorted set "playUser_<u>" of the
// other users scored with the time of recording, living 48 hours.
#pragma once

#include <chrono>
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

// Waits between tries while Redis cannot be reached: first, doubling up to max.
struct Backoff {
  std::chrono::milliseconds first{100};
  std::chrono::milliseconds max{5000};
};

// Records one message value. Bad input is logged and counts as handled.
// While Redis cannot be reached (or no client is held yet) the command under
// way is tried again with back-off until it goes through; when stop is
// requested meanwhile, returns handled = false with the last error, so that
// the message is delivered again. An error reply is logged and the next
// command follows.
std::pair<bool, errors::Error> Send(std::string_view value, std::stop_token stop = {});

// Send with another back-off.
std::pair<bool, errors::Error> SendWithBackoff(std::string_view value, std::stop_token stop, Backoff backoff);

}  // namespace kafkaplayuser
