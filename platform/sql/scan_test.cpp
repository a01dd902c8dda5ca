// Number parsing and cell conversion, without a server.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/sql/rows.h"
#include "platform/sql/textnum.h"

namespace sql {
namespace {

TEST(TextNumbers, AcceptedForms) {
  // nullopt marks text that must be refused. The limits of the type are accepted, and
  // 9223372036854775808, one past the maximum, must fail instead of wrapping.
  const std::pair<const char*, std::optional<std::int64_t>> ints[] = {
      {"0", 0}, {"-7", -7}, {"+7", 7}, {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"5.0", std::nullopt}, {"1e3", std::nullopt},
      {"+-1", std::nullopt}, {"--1", std::nullopt}, {"12abc", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& [text, want] : ints) EXPECT_EQ(ParseInt64(text), want) << text;

  // 18446744073709551616 is 2^64, one more than fits. Even "+1" is refused, although the signed
  // parser accepts "+7".
  const std::pair<const char*, std::optional<std::uint64_t>> uints[] = {
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, want] : uints) EXPECT_EQ(ParseUint64(text), want) << text;

  // Comparing for equality works because these values are exact in binary floating point.
  const std::pair<const char*, std::optional<double>> floats[] = {
      {"1.5", 1.5}, {"+1.5", 1.5}, {"-2e3", -2000.0}, {".5", 0.5}, {"1", 1.0},
      {"", std::nullopt}, {"1.5x", std::nullopt}, {"+-1", std::nullopt}, {" 1", std::nullopt},
  };
  for (const auto& [text, want] : floats) EXPECT_EQ(ParseFloat64(text), want) << text;
}

TEST(RowScan, ConvertsCellsByDestinationType) {
  // One cell for each kind of destination; the last one, a default Cell, is NULL.
  Row row({"i", "u", "f", "b", "s", "n"}, {Cell("-42"), Cell("42"), Cell("2.5"), Cell("true"), Cell("text"), Cell()});
  std::int64_t i = 0;
  unsigned u = 0;
  double f = 0;
  bool b = false;
  std::string s;
  // Starts with a value so that the final check proves Scan reset it.
  std::optional<std::string> n = "was set";
  // An error converts to true, so this asserts success; the checks below would mean nothing after
  // a failed scan.
  ASSERT_FALSE(row.Scan(i, u, f, b, s, n));
  EXPECT_EQ(i, -42);
  EXPECT_EQ(u, 42u);
  EXPECT_EQ(f, 2.5);
  EXPECT_TRUE(b);
  EXPECT_EQ(s, "text");
  EXPECT_EQ(n, std::nullopt);
}

TEST(RowScan, ReportsWhatDoesNotFit) {
  struct Case {
    Cell cell;
    std::string want;  // part of the error text
  };
  // Three ways to miss an int: NULL, text that is no number, and a number above 2147483647.
  const Case int_cases[] = {
      {Cell(), "converting NULL to int32 is unsupported"},
      {Cell("abc"), "converting \"abc\" to a int32"},
      {Cell("3000000000"), "converting \"3000000000\" to a int32"},
  };
  for (const auto& c : int_cases) {
    Row row({"status"}, {c.cell});
    int v = 0;
    auto err = row.Scan(v);
    ASSERT_TRUE(err);
    // Searches for a part of the text because the expected strings for "abc" and "3000000000"
    // leave out the ending that gives the reason.
    EXPECT_NE(err.Text().find("sql: Scan error on column index 0, name \"status\": " + c.want), std::string::npos)
        << err.Text();
  }
  std::string s;
  // A plain string has no way to hold NULL, so the scan fails where std::optional would take
  // nullopt.
  EXPECT_EQ(Row({"m"}, {Cell()}).Scan(s).Text(),
            "sql: Scan error on column index 0, name \"m\": converting NULL to string is unsupported");
  int a = 0, b = 0;
  // The cell would fit a, but the count is compared first, so nothing is converted.
  EXPECT_EQ(Row({"x"}, {Cell("1")}).Scan(a, b).Text(), "sql: expected 1 destination arguments in Scan, not 2");
  // A Row built from an error returns that error from Scan before it looks at cells or
  // destinations.
  EXPECT_EQ(Row(ErrNoRows()).Scan(a), ErrNoRows());
  EXPECT_TRUE(IsNoRows(Row(ErrNoRows()).Err()));
}

}  // namespace
}  // namespace sql
