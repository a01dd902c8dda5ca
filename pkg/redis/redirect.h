// The redirections of a Redis Cluster: "MOVED <slot> <host:port>" (the slot
// lives there now) and "ASK <slot> <host:port>" (ask there once, after
// ASKING, while the slot moves).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace redis {

struct Redirect {
  enum class Type { kMoved, kAsk };
  Type type = Type::kMoved;
  int slot = 0;
  std::string host;  // empty when the node does not know its own address
  std::string port;
};

// The redirection an error reply's text names; nullopt for any other text.
std::optional<Redirect> ParseRedirect(std::string_view reply_text);

}  // namespace redis
