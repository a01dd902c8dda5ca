// Messages of two users each, "<tag><i>a,<tag><i>b", for the end-to-end
// streams: every message makes exactly two keys, so DBSIZE counts the
// messages recorded and KeysOf names what one message must leave behind.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "testing/redis/redis_server.h"

namespace e2e {

inline std::string Message(const std::string& tag, int i) {
  return R"({"playUsers":")" + tag + std::to_string(i) + "a," + tag + std::to_string(i) + R"(b"})";
}

inline std::vector<std::string> Messages(const std::string& tag, int n) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(Message(tag, i));
  return out;
}

// The two keys of Message(tag, i).
inline std::vector<std::string> KeysOf(const std::string& tag, int i) {
  const std::string user = "playUser_" + tag + std::to_string(i);
  return {user + "a", user + "b"};
}

// Every key the server holds.
inline std::set<std::string> Keys(const testsupport::RedisServer& redis) {
  std::set<std::string> out;
  auto [reply, err] = redis.Command({"KEYS", "*"});
  for (const auto& key : reply.elements) out.insert(key.str);
  return out;
}

}  // namespace e2e
