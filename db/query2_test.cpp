// Query2: rows into records through their field tables, against MariaDB.
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "db/db.h"
#include "db/db_test_support.h"

namespace db {
namespace {

// Covers the field kinds that StoreCell converts, with several widths to show wrapping and
// rounding. The last fields test the column matching: no tag, an empty tag, and two fields with
// the same tag.
struct Player {
  bool Active = false;
  std::int8_t Small = 0;
  std::int16_t Medium = 0;
  int Level = 0;
  std::int64_t Id = 0;
  std::uint8_t Byte = 0;
  std::uint32_t Count = 0;
  std::uint64_t Big = 0;
  float Ratio = 0;
  double Score = 0;
  std::string Name;
  sql::Bytes Avatar;
  // It has a tag and its column is found, but StoreCell has no rule for its kind, so it stays at
  // the zero time.
  std::chrono::system_clock::time_point JoinedAt;
  std::string Untagged;
  std::string EmptyTag;
  std::string First;   // shares its column with Second
  std::string Second;

  // The order of this tuple sets the field positions. Second comes after First, so the column
  // "shared" leads to Second. Matching uses the "sql" tag with its exact case: a column called
  // Name finds nothing, and the "json" tag on Level plays no part.
  static constexpr auto Fields() {
    using R = Player;
    return std::tuple{
        reflect::MakeField("Active", &R::Active, {{"sql", "active"}}),
        reflect::MakeField("Small", &R::Small, {{"sql", "small"}}),
        reflect::MakeField("Medium", &R::Medium, {{"sql", "medium"}}),
        reflect::MakeField("Level", &R::Level, {{"sql", "level"}, {"json", "lvl"}}),
        reflect::MakeField("Id", &R::Id, {{"sql", "id"}}),
        reflect::MakeField("Byte", &R::Byte, {{"sql", "byte"}}),
        reflect::MakeField("Count", &R::Count, {{"sql", "count"}}),
        reflect::MakeField("Big", &R::Big, {{"sql", "big"}}),
        reflect::MakeField("Ratio", &R::Ratio, {{"sql", "ratio"}}),
        reflect::MakeField("Score", &R::Score, {{"sql", "score"}}),
        reflect::MakeField("Name", &R::Name, {{"sql", "name"}}),
        reflect::MakeField("Avatar", &R::Avatar, {{"sql", "avatar"}}),
        reflect::MakeField("JoinedAt", &R::JoinedAt, {{"sql", "joined_at"}}),
        reflect::MakeField("Untagged", &R::Untagged),
        reflect::MakeField("EmptyTag", &R::EmptyTag, {{"sql", ""}}),
        reflect::MakeField("First", &R::First, {{"sql", "shared"}}),
        reflect::MakeField("Second", &R::Second, {{"sql", "shared"}}),
    };
  }
};

class Query2Test : public testsupport::DatabaseTest {
 protected:
  // Runs a select that must give exactly one row. After a failure it returns a default Player,
  // because front() on an empty list is undefined.
  Player One(std::string_view select) {
    std::vector<Player> list;
    auto err = db_.Query2(select, &list);
    EXPECT_FALSE(err) << select << ": " << err.Text();
    EXPECT_EQ(list.size(), 1u) << select;
    return list.empty() ? Player{} : list.front();
  }
};

// How each column text lands in a field of each kind.
TEST_F(Query2Test, ConvertsByFieldKind) {
  struct Case {
    const char* select;
    // A predicate and not an expected value, because the cases look at fields of different types.
    std::function<bool(const Player&)> holds;
  };
  // Wide integers keep their low-order bits: 300 - 256 is 44, 70000 - 65536 is 4464, 257 - 256 is
  // 1, and 4294967297 - 4294967296 is 1. A text that is not a whole number, such as '1.5' for an
  // integer field or '-1' for an unsigned one, leaves 0. For a float, '1e300' is too large and
  // becomes infinity, while '1e-50' is too small and becomes 0. Columns without a matching tag are
  // skipped without an error.
  const Case cases[] = {
      {"SELECT '0' AS active", [](const Player& p) { return p.Active; }},
      {"SELECT 'FALSE' AS active", [](const Player& p) { return p.Active; }},
      {"SELECT '' AS active", [](const Player& p) { return p.Active; }},
      {"SELECT 'false' AS active", [](const Player& p) { return !p.Active; }},
      {"SELECT NULL AS active", [](const Player& p) { return !p.Active; }},
      {"SELECT 300 AS small", [](const Player& p) { return p.Small == 44; }},
      {"SELECT -1 AS small", [](const Player& p) { return p.Small == -1; }},
      {"SELECT 70000 AS medium", [](const Player& p) { return p.Medium == 4464; }},
      {"SELECT '+12' AS level", [](const Player& p) { return p.Level == 12; }},
      {"SELECT '1.5' AS level", [](const Player& p) { return p.Level == 0; }},
      {"SELECT 'abc' AS level", [](const Player& p) { return p.Level == 0; }},
      {"SELECT NULL AS level", [](const Player& p) { return p.Level == 0; }},
      {"SELECT -9223372036854775807 AS id", [](const Player& p) { return p.Id == -9223372036854775807; }},
      {"SELECT 257 AS byte", [](const Player& p) { return p.Byte == 1; }},
      {"SELECT '-1' AS count", [](const Player& p) { return p.Count == 0; }},
      {"SELECT 4294967297 AS count", [](const Player& p) { return p.Count == 1; }},
      {"SELECT 18446744073709551615 AS big", [](const Player& p) { return p.Big == 18446744073709551615ull; }},
      {"SELECT '1.5' AS ratio", [](const Player& p) { return p.Ratio == 1.5f; }},
      {"SELECT '1e300' AS ratio", [](const Player& p) { return std::isinf(p.Ratio) && p.Ratio > 0; }},
      // The largest float's text rounds to it; only from halfway to 2^128 on is it infinity.
      {"SELECT '3.4028235e38' AS ratio", [](const Player& p) { return p.Ratio == std::numeric_limits<float>::max(); }},
      {"SELECT '-3.4028235e38' AS ratio", [](const Player& p) { return p.Ratio == -std::numeric_limits<float>::max(); }},
      {"SELECT '3.4028235677973362e38' AS ratio",
       [](const Player& p) { return p.Ratio == std::numeric_limits<float>::max(); }},
      {"SELECT '3.4028235677973366e38' AS ratio", [](const Player& p) { return std::isinf(p.Ratio) && p.Ratio > 0; }},
      {"SELECT '-1e39' AS ratio", [](const Player& p) { return std::isinf(p.Ratio) && p.Ratio < 0; }},
      {"SELECT '1e-50' AS ratio", [](const Player& p) { return p.Ratio == 0; }},
      {"SELECT '1e308' AS score", [](const Player& p) { return p.Score == 1e308; }},
      {"SELECT 'x' AS score", [](const Player& p) { return p.Score == 0; }},
      {"SELECT 2.25 AS score", [](const Player& p) { return p.Score == 2.25; }},
      {"SELECT 'ann' AS name", [](const Player& p) { return p.Name == "ann"; }},
      {"SELECT NULL AS name", [](const Player& p) { return p.Name.empty(); }},
      {"SELECT X'00FF' AS avatar", [](const Player& p) { return p.Avatar == sql::Bytes{0x00, 0xff}; }},
      {"SELECT NULL AS avatar", [](const Player& p) { return p.Avatar.empty(); }},
      {"SELECT NOW() AS joined_at",
       [](const Player& p) { return p.JoinedAt == std::chrono::system_clock::time_point{}; }},
      {"SELECT 'u' AS Untagged, 'e' AS EmptyTag",
       [](const Player& p) { return p.Untagged.empty() && p.EmptyTag.empty(); }},
      {"SELECT 'later' AS shared", [](const Player& p) { return p.First.empty() && p.Second == "later"; }},
      {"SELECT 'ann' AS Name, 'x' AS unknown", [](const Player& p) { return p.Name.empty(); }},
  };
  // Each select is also the failure message, so a broken conversion names its input.
  for (const auto& c : cases) EXPECT_TRUE(c.holds(One(c.select))) << c.select;
}

TEST_F(Query2Test, FillsTheListFromTheRowsAndParameters) {
  // The column joined_at is selected as well, to show that a column whose field has no rule does
  // not disturb the others.
  MustExec("CREATE TABLE players (id BIGINT, name VARCHAR(20), level INT NULL, joined_at DATETIME)");
  MustExec("INSERT INTO players VALUES (1, 'ann', 3, NOW()), (2, 'bob', NULL, NOW()), (3, 'cy', 9, NOW())");
  std::vector<Player> list(5);  // replaced, not appended to
  // The 2 is bound to the placeholder, so ids 2 and 3 remain; ORDER BY makes the positions checked
  // below certain.
  auto err = db_.Query2("SELECT * FROM players WHERE id >= ? ORDER BY id", &list, 2);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Id, 2);
  EXPECT_EQ(list[0].Name, "bob");
  // Level is NULL for bob and arrives as 0, the same as a stored 0 would.
  EXPECT_EQ(list[0].Level, 0);
  EXPECT_EQ(list[1].Name, "cy");
  EXPECT_EQ(list[1].Level, 9);

  // The list still holds two records from the query above, so finding it empty shows that a result
  // without rows replaces it too.
  ASSERT_FALSE(db_.Query2("SELECT * FROM players WHERE id > 100", &list));
  EXPECT_TRUE(list.empty()) << "no rows leaves an empty list";
}

TEST_F(Query2Test, FailuresLeaveTheListUntouched) {
  // Two elements, one of them marked, so that both a changed size and changed contents would be
  // noticed.
  std::vector<Player> list(2);
  list[0].Name = "kept";
  auto err = db_.Query2("SELECT * FROM missing", &list);
  // The server refuses the statement itself, before there are any rows.
  EXPECT_EQ(err.kind(), errors::Kind::kReply);
  // Here the statement starts well and fails among its rows. At seq = 1000 the inner select yields
  // two rows where one value is needed, which is error 1242. The table seq_1_to_2000 comes from
  // MariaDB's sequence engine and needs no set-up.
  auto mid = db_.Query2("SELECT seq AS id, IF(seq = 1000, (SELECT 1 UNION SELECT 2), 0) AS level FROM seq_1_to_2000",
                        &list);
  EXPECT_TRUE(mid.Text().starts_with("Error 1242")) << "a failure among the rows is reported: " << mid.Text();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "kept");
}

// The destination's type is checked before anything runs: the statement
// here would fail, and the handle has no pool.
TEST(Query2Destination, WrongTypesAreRefusedBeforeAnyStatement) {
  // Has no pool, so a statement that did run would fail with an error of another kind and text.
  const Database none;
  Player record;
  int number = 0;
  // The elements are pointers to records, and a pointer has no field table of its own, so this
  // list is refused like the list of integers.
  std::vector<Player*> pointers;
  std::vector<int> numbers;
  std::vector<Player> records;
  // A record and a list passed by value type fail the first check, before anyone asks what they
  // contain.
  EXPECT_EQ(none.Query2("not sql", record).Text(), "is not pointer");
  EXPECT_EQ(none.Query2("not sql", records).Text(), "is not pointer");
  EXPECT_EQ(none.Query2("not sql", &number).Text(), "is not slice pointer");
  EXPECT_EQ(none.Query2("not sql", &record).Text(), "is not slice pointer");
  EXPECT_EQ(none.Query2("not sql", &pointers).Text(), "is not struct slice pointer");
  EXPECT_EQ(none.Query2("not sql", &numbers).Text(), "is not struct slice pointer");
  // The cast gives the null its pointer type; a bare nullptr is not a pointer type and would be
  // refused as "is not pointer". The null check comes last, after the type checks.
  EXPECT_EQ(none.Query2("not sql", static_cast<std::vector<Player>*>(nullptr)).Text(), "is nil pointer");
  // This destination passes every check, so the call reaches the query and fails there for want of
  // a pool.
  EXPECT_EQ(none.Query2("not sql", &records).kind(), errors::Kind::kState) << "the right type goes on to run";
}

}  // namespace
}  // namespace db
