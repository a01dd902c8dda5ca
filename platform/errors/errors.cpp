/*
 * Gives each error kind a short lowercase name for messages, as a view of a string literal that
 * stays valid throughout the run.
 */
#include "platform/errors/errors.h"

namespace errors {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNone: return "none";
    case Kind::kUnavailable: return "unavailable";
    case Kind::kTimeout: return "timeout";
    case Kind::kClosed: return "closed";
    case Kind::kNotReady: return "not ready";
    case Kind::kTls: return "tls";
    case Kind::kReply: return "reply";
    case Kind::kProtocol: return "protocol";
    case Kind::kInvalid: return "invalid";
    case Kind::kNotFound: return "not found";
    case Kind::kState: return "state";
    case Kind::kFailed: return "failed";
  }
  // Reached only by a value that is no enumerator.
  return "unknown";
}

}  // namespace errors
