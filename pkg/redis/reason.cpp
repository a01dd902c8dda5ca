/*
 * Sorts error replies and client errors by fixed tables and hands back views of string literals,
 * so a reason stays valid after the reply's text is gone. ErrorReason looks at the error's kind
 * first and passes just the reply kinds on to ReplyReason, which compares the first word.
 * CommandFault stands apart from both and says whether sending the command again can help.
 */
#include "pkg/redis/reason.h"

#include <algorithm>
#include <utility>

namespace redis {
namespace {

// Replies known to be about the command or its key (see CommandFault), as
// prefixes of the reply's text.
constexpr std::array<std::string_view, 4> kCommandFaultPrefixes = {
    "ERR value is not a valid float",
    "ERR value is not an integer or out of range",
    "ERR wrong number of arguments",
    "ERR syntax error",
};

// Error codes with a reason of their own.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kKnownCodes = {{
    {"LOADING", "loading"},
    {"BUSY", "busy"},
    {"TRYAGAIN", "tryagain"},
    {"MASTERDOWN", "masterdown"},
    {"CLUSTERDOWN", "clusterdown"},
    {"READONLY", "readonly"},
    {"MISCONF", "misconf"},
    {"OOM", "oom"},
    {"NOAUTH", "noauth"},
    {"WRONGPASS", "wrongpass"},
    {"NOREPLICAS", "noreplicas"},
    {"NOPERM", "noperm"},
    {"WRONGTYPE", "wrongtype"},
    {"MOVED", "redirect"},
    {"ASK", "redirect"},
    {"ERR", "err"},
}};

constexpr std::string_view kMaxClients = "ERR max number of clients reached";

// The first word of an error reply: "LOADING", "WRONGTYPE", "ERR" ...
std::string_view Code(std::string_view reply_text) { return reply_text.substr(0, reply_text.find(' ')); }

constexpr bool InReasons(std::string_view reason) {
  return std::find(kReasons.begin(), kReasons.end(), reason) != kReasons.end();
}
// A reason added to the table but not to kReasons stops the build.
static_assert(std::all_of(kKnownCodes.begin(), kKnownCodes.end(), [](const auto& c) { return InReasons(c.second); }));
static_assert(InReasons("maxclients") && InReasons("unreachable") && InReasons("tls") && InReasons("protocol") && InReasons("other"));

}  // namespace

bool CommandFault(std::string_view reply_text) {
  // ERR as a code covers too much to drop a command on, so those replies are told apart by longer
  // prefixes.
  if (Code(reply_text) == "WRONGTYPE") return true;
  return std::any_of(kCommandFaultPrefixes.begin(), kCommandFaultPrefixes.end(),
                     [reply_text](std::string_view p) { return reply_text.starts_with(p); });
}

std::string_view ReplyReason(std::string_view reply_text) {
  // Tested before the table, whose ERR entry would turn this text into "err".
  if (reply_text.starts_with(kMaxClients)) return "maxclients";
  const std::string_view code = Code(reply_text);
  for (const auto& [known, reason] : kKnownCodes) {
    if (code == known) return reason;
  }
  // Empty text has an empty code, so it ends here too.
  return "other";
}

std::string_view ErrorReason(const errors::Error& err) {
  using errors::Kind;
  switch (err.kind()) {
    case Kind::kReply:
    case Kind::kNotReady: return ReplyReason(err.Text());
    case Kind::kUnavailable:
    case Kind::kTimeout:
    case Kind::kClosed: return "unreachable";
    case Kind::kTls: return "tls";
    case Kind::kProtocol: return "protocol";
    default: return "other";
  }
}

}  // namespace redis
