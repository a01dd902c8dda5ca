#include "pkg/redis/slot.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/redis/redis_cluster.h"

namespace redis {
namespace {

TEST(Crc16Test, CheckValue) {
  EXPECT_EQ(Crc16("123456789"), 0x31C3);  // the XMODEM check value
  EXPECT_EQ(Crc16(""), 0);
}

// The reference is the server's own CLUSTER KEYSLOT: a cluster-enabled node
// answers it before any slot is assigned.
class KeySlotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto [server, err] = testsupport::StartClusterNode();
    ASSERT_FALSE(err) << err.Text();
    server_ = std::move(server);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  static int ServerSlot(const std::string& key) {
    auto [reply, err] = server_->Command({"CLUSTER", "KEYSLOT", key});
    EXPECT_FALSE(err) << err.Text();
    return static_cast<int>(reply.integer);
  }

  static inline std::unique_ptr<testsupport::RedisServer> server_;
};

TEST_F(KeySlotTest, MatchesTheServer) {
  const std::vector<std::string> keys = {
      "",
      "foo",
      "playUser_1001",
      "playUser_",
      "{}",                  // empty tag: the whole key
      "{}b",
      "{a}b",                // tag "a"
      "a{}b{c}",             // the first '{' has an empty tag: the whole key, not "c"
      "{a}{b}",              // only the first tag counts
      "x{a}y{b}",
      "{{a}}",               // tag "{a"
      "a{b",                 // no '}'
      "a}b{",                // '}' before '{'
      "{",
      "}",
      "{user1000}.following",
      "{user1000}.followers",
      "\xe7\x8e\xa9\xe5\xae\xb6_\xe5\xbc\xa0\xe4\xb8\x89",  // UTF-8 text
      "{\xe4\xb8\xad}\xe6\x96\x87",                       // a UTF-8 hash tag
      std::string("\x00\xff\x80{\x00}", 6),               // raw bytes, a NUL tag
      "123456789",
  };
  for (const auto& key : keys) {
    EXPECT_EQ(KeySlot(key), ServerSlot(key)) << "key \"" << key << "\"";
  }
}

TEST_F(KeySlotTest, MatchesTheServerOnRandomKeys) {
  std::mt19937 rng(20240518);
  const std::string alphabet = std::string("ab{}", 4) + std::string("\x00\xff", 2);
  for (int i = 0; i < 300; ++i) {
    std::string key(rng() % 12, ' ');
    for (char& ch : key) ch = alphabet[rng() % alphabet.size()];
    EXPECT_EQ(KeySlot(key), ServerSlot(key)) << "key of " << key.size() << " bytes, round " << i;
  }
}

}  // namespace
}  // namespace redis
