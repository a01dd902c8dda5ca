/*
 * Opens a connection and runs single commands on it, turning hiredis replies into the package's
 * own Reply values. Open dials, puts a Wire over the transport, then sends AUTH and SELECT through
 * the same Command that callers use later. Command keeps two flags, one for a failed read and one
 * for an answered command, and the health and retry checks read them.
 */
#include "pkg/redis/connection.h"

#include "pkg/redis/hiredis_errors.h"
#include "platform/textfmt/textfmt.h"

namespace redis {
namespace {

// Copies the whole tree, recursing into arrays, so the result does not depend on hiredis's memory.
// Strings are copied by length, which keeps embedded zero bytes. A nil reply leaves the Reply as
// constructed.
Reply ToReply(const redisReply& r) {
  Reply out;
  switch (r.type) {
    case REDIS_REPLY_STATUS:
      out.type = Reply::Type::kStatus;
      out.str.assign(r.str, r.len);
      break;
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::kString;
      out.str.assign(r.str, r.len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::kInteger;
      out.integer = r.integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::kArray;
      out.elements.reserve(r.elements);
      for (size_t i = 0; i < r.elements; ++i) out.elements.push_back(ToReply(*r.element[i]));
      break;
    default:
      break;
  }
  return out;
}

// A refusal of the connection's set-up is about the server or the settings,
// never about the command the caller wanted to send.
errors::Error SetupError(errors::Error err) {
  if (err.kind() == errors::Kind::kReply) return errors::Error(errors::Kind::kNotReady, err.Text());
  return err;
}

}  // namespace

errors::Result<std::unique_ptr<Connection>> Connection::Open(const Options& options) {
  auto [target, err] = SplitAddress(options.addr);
  if (err) return {nullptr, err};
  // A context given in the options is shared; otherwise one is made from the TLS settings. With
  // neither, Dial gets a null pointer.
  std::shared_ptr<const TlsContext> tls = options.tls_context;
  if (options.tls && !tls) {
    auto [made, terr] = TlsContext::Create(*options.tls);
    if (terr) return {nullptr, terr};
    tls = std::move(made);
  }
  auto [transport, derr] =
      Transport::Dial(target, options.addr, options.dial_timeout, options.read_timeout, tls.get());
  if (derr) return {nullptr, derr};
  auto [wire, werr] = Wire::Over(std::move(transport), options.addr);
  if (werr) return {nullptr, werr};

  // The constructor is private, so make_unique cannot be used. From here an early return also
  // destroys the connection.
  std::unique_ptr<Connection> conn(new Connection(std::move(wire), options.addr));
  if (!options.username.empty()) {
    const std::string_view auth[] = {"AUTH", options.username, options.password};
    if (auto [reply, aerr] = conn->Command(auth); aerr) return {nullptr, SetupError(aerr)};
  } else if (!options.password.empty()) {
    const std::string_view auth[] = {"AUTH", options.password};
    if (auto [reply, aerr] = conn->Command(auth); aerr) return {nullptr, SetupError(aerr)};
  }
  if (options.db != 0) {
    const std::string db = std::to_string(options.db);
    const std::string_view select[] = {"SELECT", db};
    if (auto [reply, serr] = conn->Command(select); serr) return {nullptr, SetupError(serr)};
  }
  // Without this reset, a connection lost on its first real command would pass for one that had
  // served before.
  conn->served_ = false;  // AUTH and SELECT are the set-up
  return {std::move(conn), errors::Error{}};
}

errors::Result<Reply> Connection::Command(std::span<const std::string_view> args) {
  if (broken_) return {{}, textfmt::Errorf(errors::Kind::kClosed, "redis %s: connection is broken", addr_)};
  if (errors::Error err = wire_->Append(args)) return {{}, err};
  auto [reply, err] = wire_->Next();
  if (err) {
    // A late reply could still arrive and be taken for the next command's, so the connection is
    // not used again.
    broken_ = true;
    return {{}, err};
  }
  // Set before the error check: an error reply is an answer too.
  served_ = true;
  if (reply->type == REDIS_REPLY_ERROR) return {{}, ReplyError(*reply)};
  Reply out = ToReply(*reply);
  return {std::move(out), errors::Error{}};
}

bool ClosedAfterServing(const Connection& conn, const errors::Error& err) {
  // A failed command does not clear the served flag, so this can be asked after the failure.
  return conn.Served() && (err.kind() == errors::Kind::kClosed || err.kind() == errors::Kind::kUnavailable);
}

bool Connection::Healthy() const { return !broken_ && wire_->Idle(); }

}  // namespace redis
