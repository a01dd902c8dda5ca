// The baselines' TLS connection: a blocking socket, OpenSSL over it and
// hiredis's formatter and reply reader, with nothing else in between.
#pragma once

#include <hiredis/hiredis.h>

#include <memory>
#include <string>

namespace bench {

class TlsPeer {
 public:
  // Connects to host:port and verifies the server against ca_file and host;
  // nullptr with why on failure.
  static std::unique_ptr<TlsPeer> Connect(const std::string& host, int port, const std::string& ca_file,
                                          std::string* why);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  // Sends one command and waits for its reply; nullptr on an I/O failure.
  redisReply* Command(int argc, const char** argv, const size_t* lens);

  // Pipelining: Append queues a command; GetReply first writes whatever is
  // queued, then waits for the next reply (nullptr on an I/O failure).
  void Append(int argc, const char** argv, const size_t* lens);
  redisReply* GetReply();

 private:
  struct Impl;
  explicit TlsPeer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace bench
