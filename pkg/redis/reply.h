// A server reply as a value. Error replies never become a Reply: they come
// back as an errors::Error of kind kReply or kNotReady (see ReplyError).
#pragma once

#include <string>
#include <vector>

namespace redis {

struct Reply {
  enum class Type { kNil, kStatus, kString, kInteger, kArray };
  Type type = Type::kNil;
  std::string str;        // status text or bulk string
  long long integer = 0;  // integer replies
  std::vector<Reply> elements;
};

}  // namespace redis
