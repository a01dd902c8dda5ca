// One redis-server for all the tests of a suite:
//
//   static void SetUpTestSuite() { server_.Start(); }
//   static void TearDownTestSuite() { server_.Stop(); }
//   void SetUp() override { ASSERT_TRUE(server_.Started()); }
//   static inline testsupport::SuiteRedis server_;
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "testing/redis/redis_server.h"

namespace testsupport {

class SuiteRedis {
 public:
  SuiteRedis() = default;
  explicit SuiteRedis(std::string password) { options_.password = std::move(password); }

  // A server that does not start fails the suite's set-up.
  void Start() {
    auto [server, err] = RedisServer::Start(options_);
    ASSERT_FALSE(err) << err.Text();
    server_ = std::move(server);
  }
  void Stop() { server_.reset(); }
  bool Started() const { return server_ != nullptr; }

  RedisServer* operator->() const { return server_.get(); }
  RedisServer& operator*() const { return *server_; }

 private:
  RedisServerOptions options_;
  std::unique_ptr<RedisServer> server_;
};

}  // namespace testsupport
