/*
 * Checks two parsers on fixed input, with no server involved: the redirection text in a cluster's
 * error replies, and the slot ranges of a CLUSTER SLOTS reply. The redirection test runs a table
 * of accepted and refused texts. The slot map tests build replies by hand from small nested
 * helpers, then ask the resulting map about owners, masters and coverage.
 */
#include <gtest/gtest.h>

#include "pkg/redis/redirect.h"
#include "pkg/redis/slot_map.h"

namespace redis {
namespace {

TEST(ParseRedirectTest, Cases) {
  struct Case {
    std::string_view text;
    bool redirect;
    Redirect::Type type;
    int slot;
    std::string host;
    std::string port;
  };
  using T = Redirect::Type;
  // Slots run from 0 to 16383, so 16384 and -1 are refused. The port follows the last colon, which
  // is how "::1:7001" gives host "::1" and port "7001"; brackets around a host are dropped. An
  // empty host is accepted, an empty port is not.
  const Case cases[] = {
      {"MOVED 3999 127.0.0.1:6381", true, T::kMoved, 3999, "127.0.0.1", "6381"},
      {"ASK 0 10.0.0.2:7000", true, T::kAsk, 0, "10.0.0.2", "7000"},
      {"MOVED 16383 redis-7.internal:6379", true, T::kMoved, 16383, "redis-7.internal", "6379"},
      {"MOVED 12 ::1:7001", true, T::kMoved, 12, "::1", "7001"},
      {"MOVED 12 [::1]:7001", true, T::kMoved, 12, "::1", "7001"},
      {"MOVED 12 :7001", true, T::kMoved, 12, "", "7001"},  // a node that does not know its address
      {"MOVED 16384 127.0.0.1:1", false, T::kMoved, 0, "", ""},
      {"MOVED -1 127.0.0.1:1", false, T::kMoved, 0, "", ""},
      {"MOVED x 127.0.0.1:1", false, T::kMoved, 0, "", ""},
      {"MOVED 1 127.0.0.1", false, T::kMoved, 0, "", ""},
      {"MOVED 1 127.0.0.1:", false, T::kMoved, 0, "", ""},
      {"MOVED 1", false, T::kMoved, 0, "", ""},
      {"MOVED 1 a:1 extra", false, T::kMoved, 0, "", ""},
      {"MOVEDX 1 a:1", false, T::kMoved, 0, "", ""},
      {"ERR MOVED 1 a:1", false, T::kMoved, 0, "", ""},
      {"TRYAGAIN Multiple keys request during rehashing of slot", false, T::kMoved, 0, "", ""},
  };
  for (const auto& c : cases) {
    const auto r = ParseRedirect(c.text);
    ASSERT_EQ(r.has_value(), c.redirect) << c.text;
    // A refused text has no fields to compare, and reading an empty optional would be undefined.
    if (!r) continue;
    EXPECT_EQ(r->type, c.type) << c.text;
    EXPECT_EQ(r->slot, c.slot) << c.text;
    EXPECT_EQ(r->host, c.host) << c.text;
    EXPECT_EQ(r->port, c.port) << c.text;
  }
}

Reply Int(long long v) { return Reply{Reply::Type::kInteger, "", v, {}}; }
Reply Str(std::string s) { return Reply{Reply::Type::kString, std::move(s), 0, {}}; }
Reply Arr(std::vector<Reply> e) { return Reply{Reply::Type::kArray, "", 0, std::move(e)}; }
// One entry of the reply: first slot, last slot (inclusive), the master as host, port and id, then
// a replica "r" that must not show up among the masters.
Reply Range(long long first, long long last, std::string host, long long port) {
  return Arr({Int(first), Int(last), Arr({Str(std::move(host)), Int(port), Str("id")}), Arr({Str("r"), Int(1)})});
}

TEST(SlotMapTest, ReadsRangesAndFillsInTheAskedHost) {
  const Reply reply = Arr({Range(0, 5460, "10.0.0.1", 7000), Range(5461, 10922, "", 7001),
                           Range(10923, 16382, "fe80::1", 7002), Range(16383, 16383, "10.0.0.1", 7000)});
  auto [map, err] = SlotMap::FromClusterSlots(reply, "seed.example:7001");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(map.CoversAll());
  const std::vector<std::string> masters = {"10.0.0.1:7000", "seed.example:7001", "[fe80::1]:7002"};
  EXPECT_EQ(map.Masters(), masters);
  EXPECT_EQ(*map.Owner(0), "10.0.0.1:7000");
  EXPECT_EQ(*map.Owner(5461), "seed.example:7001");
  EXPECT_EQ(*map.Owner(16382), "[fe80::1]:7002");
  EXPECT_EQ(*map.Owner(16383), "10.0.0.1:7000");

  const SlotMap moved = map.WithOwner(0, "10.0.0.9:7009");
  EXPECT_EQ(*moved.Owner(0), "10.0.0.9:7009");
  EXPECT_EQ(*map.Owner(0), "10.0.0.1:7000") << "the original stays as it was";
  EXPECT_TRUE(moved.CoversAll());
}

TEST(SlotMapTest, CountsGapsAndRefusesOtherShapes) {
  auto [partial, perr] = SlotMap::FromClusterSlots(Arr({Range(0, 99, "h", 1), Range(50, 199, "h", 1)}), "h:1");
  ASSERT_FALSE(perr) << perr.Text();
  // The ranges overlap on slots 50 to 99, which count once: 0 to 199 is 200 slots, not 100 + 150.
  EXPECT_EQ(partial.Covered(), 200);
  EXPECT_EQ(partial.Owner(200), nullptr);
  EXPECT_EQ(partial.WithOwner(200, "x:2").Covered(), 201);

  // In order: no array at all, a reversed range, a last slot past 16383, port 0, no master, a
  // master without a port, and a slot number sent as a string.
  const Reply bad[] = {
      Str("not an array"),
      Arr({Range(5, 4, "h", 1)}),
      Arr({Range(0, 16384, "h", 1)}),
      Arr({Range(0, 1, "h", 0)}),
      Arr({Arr({Int(0), Int(1)})}),
      Arr({Arr({Int(0), Int(1), Arr({Str("h")})})}),
      Arr({Arr({Str("0"), Int(1), Arr({Str("h"), Int(1)})})}),
  };
  for (const Reply& r : bad) {
    EXPECT_EQ(SlotMap::FromClusterSlots(r, "h:1").err.kind(), errors::Kind::kProtocol);
  }
  EXPECT_EQ(SlotMap().Covered(), 0);
}

}  // namespace
}  // namespace redis
