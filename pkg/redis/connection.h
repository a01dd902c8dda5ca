// One Redis connection over a transport, plain or TLS, with hiredis's
// formatter and reply reader; used by one thread at a time (the pool sees to it).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/redis/options.h"
#include "pkg/redis/reply.h"
#include "pkg/redis/wire.h"
#include "platform/errors/errors.h"

namespace redis {

class Connection {
 public:
  // Connects within the dial time-out (with options.tls, then the TLS
  // handshake: see Transport::Dial), sets the read time-out, then sends AUTH
  // (username and password when a username is given, else the password when
  // not empty) and SELECT (db not 0). An error reply to either
  // is kNotReady, whatever its text. Options must have their defaults applied.
  static errors::Result<std::unique_ptr<Connection>> Open(const Options& options);

  // Sends one command, arguments binary-safe, and waits for its reply. After
  // an I/O, time-out or protocol failure the connection is broken for good;
  // an error reply leaves it usable.
  errors::Result<Reply> Command(std::span<const std::string_view> args);

  // Sends every command in one write, then reads their replies in order
  // (connection_many.cpp). reply_errors gets one entry per reply read: none
  // for a good reply (its value is not kept), the error of an error reply
  // otherwise. Returns how many replies were read; fewer than commands only
  // with the I/O, time-out or protocol failure that broke the connection.
  errors::Result<std::size_t> SendMany(std::span<const std::span<const std::string_view>> commands,
                                       std::vector<errors::Error>& reply_errors);
  // SendMany in two halves, so that a caller can write to several servers
  // before it waits for any: WriteMany sends every command in one write (a
  // failure breaks the connection), ReadMany then reads count replies as
  // SendMany reads them.
  errors::Error WriteMany(std::span<const std::span<const std::string_view>> commands);
  errors::Result<std::size_t> ReadMany(std::size_t count, std::vector<errors::Error>& reply_errors);

  bool Broken() const { return broken_; }
  // Whether the server has answered a command here since the set-up.
  bool Served() const { return served_; }
  // Not broken, and the server has not closed the socket or sent anything
  // unasked while the connection sat idle. Never blocks.
  bool Healthy() const;

 private:
  Connection(std::unique_ptr<Wire> wire, std::string addr) : wire_(std::move(wire)), addr_(std::move(addr)) {}

  std::unique_ptr<Wire> wire_;
  std::string addr_;
  bool broken_ = false;
  bool served_ = false;
};

// Whether err, of a command on conn, says that the server closed a
// connection that had served before (reset, or ended, while it sat between
// commands): a fresh connection may well work at once. A time-out is not
// such a failure: the server may still be at the command.
bool ClosedAfterServing(const Connection& conn, const errors::Error& err);

}  // namespace redis
