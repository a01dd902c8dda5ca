// What a failed command means, in one place: the few error replies that are
// about the command or its key (the command is dropped), and the fixed set of
// one-word reasons for everything else (the command is waited out).
#pragma once

#include <array>
#include <string_view>

#include "platform/errors/errors.h"

namespace redis {

// Every reason ErrorReason gives, for log lines, counters and /readyz.
inline constexpr std::array<std::string_view, 20> kReasons = {
    "unreachable", "tls",       "protocol", "loading",    "busy",     "tryagain",
    "masterdown",  "clusterdown", "readonly", "misconf",  "oom",      "noauth",
    "wrongpass",   "noreplicas", "noperm",  "wrongtype",  "maxclients", "redirect",
    "err",         "other",
};

// True for an error reply that is about the command or its key, so that
// sending it again cannot help: WRONGTYPE, and the argument errors a
// well-formed ZADD or EXPIRE can still meet ("ERR value is not a valid
// float", "ERR value is not an integer or out of range", "ERR wrong number of
// arguments", "ERR syntax error"), each matched as a prefix. Every other
// error reply is about the server, the connection or its settings.
bool CommandFault(std::string_view reply_text);

// The reason of an error reply: its code lower-cased when it is a known one
// ("LOADING" is "loading"), "redirect" for MOVED and ASK (a cluster client
// hands one back only once it ran out of redirections to follow),
// "maxclients" for "ERR max number of clients reached", "err" for other ERR
// replies, "other" for the rest.
std::string_view ReplyReason(std::string_view reply_text);

// The reason of a client error, one of kReasons and never the reply's own
// text: "unreachable" when the server could not be reached or did not answer
// in time (kUnavailable, kTimeout, kClosed), "tls" when a secured connection
// failed (kTls: handshake, certificate), "protocol" for kProtocol,
// ReplyReason for an error reply (kReply, kNotReady), "other" otherwise.
std::string_view ErrorReason(const errors::Error& err);

// Whether a sender drops the failed command instead of waiting the failure
// out: only for an error reply about the command or its key (kReply). Every
// other failure, protocol errors included, is waited out.
inline bool Dropped(const errors::Error& err) { return err.kind() == errors::Kind::kReply; }

}  // namespace redis
