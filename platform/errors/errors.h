// The one error type of the code base, and Result<T>: a value returned beside
// its error. An empty Error means "no error". The kind tells a caller whether
// trying again can help (unavailable, time-out, closed, not ready) or not
// (reply, invalid ...). Neither can be dropped silently: both types are
// must-use, so a caller that ignores one casts it to void and says why.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace errors {

enum class Kind {
  kNone,         // no error
  kUnavailable,  // peer unreachable, connection refused, I/O error: retryable
  kTimeout,      // a deadline passed: retryable
  kClosed,       // the peer closed the connection: retryable
  kNotReady,     // the peer answers but cannot serve for now (loading, busy, read-only ...): retryable
  kTls,          // a secured connection failed (handshake, certificate, alert): retryable
  kReply,        // the peer answered with an error: final
  kProtocol,     // the peer spoke something we cannot read: final
  kInvalid,      // bad input or settings: final
  kNotFound,     // the thing asked for does not exist: final
  kState,        // the operation does not fit the current state: final
  kFailed,       // any other failure: final
};

std::string_view KindName(Kind kind);

class [[nodiscard]] Error {
 public:
  Error() = default;
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    if (kind_ == Kind::kNone) kind_ = Kind::kFailed;
  }

  explicit operator bool() const { return kind_ != Kind::kNone; }
  Kind kind() const { return kind_; }
  const std::string& Text() const { return text_; }
  bool Retryable() const {
    return kind_ == Kind::kUnavailable || kind_ == Kind::kTimeout || kind_ == Kind::kClosed ||
           kind_ == Kind::kNotReady || kind_ == Kind::kTls;
  }

  friend bool operator==(const Error& a, const Error& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  Kind kind_ = Kind::kNone;
  std::string text_;
};

// A value and its error, opened with a structured binding:
//   auto [value, err] = Read(...);
// The value is meaningful only when err is empty, unless the function says
// otherwise (a partial result beside its error).
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  friend bool operator==(const Result&, const Result&) = default;
};

// A plain error with the given text, like a newly made error value.
inline Error New(std::string text) { return Error(Kind::kFailed, std::move(text)); }

}  // namespace errors
