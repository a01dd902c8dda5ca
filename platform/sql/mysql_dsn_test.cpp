/*
 * Checks the reading of connection strings without a server, by comparing the parsed config or the
 * error with tables of expected values. Good strings cover the position rules, the defaults and
 * the parameters; bad ones must give kInvalid without showing the password. File paths go through
 * EscapeParam and back through ParseMysqlDSN, which ties the two functions together. Durations are
 * tested on ParseDuration directly.
 */
#include "platform/sql/mysql_dsn.h"

#include <gtest/gtest.h>

#include <string>

namespace sql {
namespace {

// A connection string and the parts it must split into; a part missing from the string is listed
// with its default or as empty.
struct DsnCase {
  std::string dsn;
  std::string user, password, host;
  unsigned port;
  std::string database;
};

TEST(MysqlDSN, ReadsEveryPartByPosition) {
  // The hardest row has two "@tcp(" and two ")/". Cutting at the last of each leaves h:1 as the
  // address, and the first colon then ends the user, so the password keeps the earlier markers. In
  // the row with &timeout=1s the text stands before the address and must stay part of the
  // password.
  const DsnCase cases[] = {
      {"u:p@tcp(db.local:3307)/club?charset=utf8mb4", "u", "p", "db.local", 3307, "club"},
      {"u:p@tcp(db.local)/club", "u", "p", "db.local", 3306, "club"},
      {"u@tcp(10.0.0.1:1)/", "u", "", "10.0.0.1", 1, ""},
      {"tcp(h:3306)/d", "", "", "h", 3306, "d"},
      {"u:p@tcp()/d", "u", "p", "127.0.0.1", 3306, "d"},
      {"u:p@tcp([::1]:3308)/d", "u", "p", "::1", 3308, "d"},
      {"u:p@tcp([::1])/d", "u", "p", "::1", 3306, "d"},
      // A password may hold every separator of the string.
      {"u:a:b@c/d?e)/f@tcp(g@tcp(h:1)/db?charset=utf8mb4", "u", "a:b@c/d?e)/f@tcp(g", "h", 1, "db"},
      {"u:?x@tcp(h:1)/db", "u", "?x", "h", 1, "db"},
      {"u:p&timeout=1s@tcp(h:1)/db?charset=utf8mb4", "u", "p&timeout=1s", "h", 1, "db"},
      {"u::@tcp(h:1)/db", "u", ":", "h", 1, "db"},
  };
  for (const auto& c : cases) {
    auto [cfg, err] = ParseMysqlDSN(c.dsn);
    ASSERT_FALSE(err) << c.dsn << ": " << err.Text();
    EXPECT_EQ(cfg.user, c.user) << c.dsn;
    EXPECT_EQ(cfg.password, c.password) << c.dsn;
    EXPECT_EQ(cfg.host, c.host) << c.dsn;
    EXPECT_EQ(cfg.port, c.port) << c.dsn;
    EXPECT_EQ(cfg.database, c.database) << c.dsn;
    // Holds for the strings without a charset too, since utf8mb4 is also the default.
    EXPECT_EQ(cfg.charset, "utf8mb4") << c.dsn;
  }
}

TEST(MysqlDSN, ParametersAndTheirDefaults) {
  auto [plain, err] = ParseMysqlDSN("u:p@tcp(h:1)/db?charset=utf8mb4");
  ASSERT_FALSE(err);
  EXPECT_EQ(plain.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(plain.read_timeout.count(), 0);
  EXPECT_EQ(plain.write_timeout.count(), 0);

  // Each time-out gets a different value, so that one stored in another's field would show.
  auto [tuned, err2] = ParseMysqlDSN("u:p@tcp(h:1)/db?charset=latin1,utf8&timeout=1500ms&readTimeout=1m&writeTimeout=2s");
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_EQ(tuned.charset, "latin1");
  EXPECT_EQ(tuned.connect_timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(tuned.read_timeout, std::chrono::minutes(1));
  EXPECT_EQ(tuned.write_timeout, std::chrono::seconds(2));
  EXPECT_FALSE(plain.tls);
  EXPECT_FALSE(tuned.tls);
}

TEST(MysqlDSN, TlsFilesReadBackWholeThroughTheirEscape) {
  // Paths with what would otherwise end a value, the parameters or the database.
  const std::string ca = "/etc/ssl/my ca&x=1?.pem";
  // Unescaped, the ")/" in this path would become the last one in the string and move the cut
  // between address and database. The "%41" must come back as these three characters and not as
  // "A", which works because EscapeParam turns "%" into "%25".
  const std::string cert = "/c/)/%41.pem";
  const std::string key = "/k/ключ.pem";
  const std::string dsn = "u:p@tcp(h:1)/db?charset=utf8mb4&tls=true&tlsCA=" + EscapeParam(ca) +
                          "&tlsCert=" + EscapeParam(cert) + "&tlsKey=" + EscapeParam(key);
  auto [cfg, err] = ParseMysqlDSN(dsn);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(cfg.tls);
  EXPECT_EQ(cfg.tls_ca, ca);
  EXPECT_EQ(cfg.tls_cert, cert);
  EXPECT_EQ(cfg.tls_key, key);
  EXPECT_EQ(cfg.database, "db");

  // TLS without files is valid; tls_ca then stays empty.
  auto [bare, err2] = ParseMysqlDSN("u:p@tcp(h:1)/db?tls=true");
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_TRUE(bare.tls);
  EXPECT_EQ(bare.tls_ca, "");
}

TEST(MysqlDSN, RejectsWhatItCannotReadWithoutQuotingThePassword) {
  // Must match the password used in the strings below, or the search for it in the error texts
  // would prove nothing.
  const std::string secret = "S3cr3t-pw";
  // Each string has one thing wrong and is otherwise readable, so its rejection points at one
  // rule. "/a%zz" has digits that are not hexadecimal, and "/a%4" ends before its second digit.
  const char* bad[] = {
      "u:S3cr3t-pw@h:1/db",                          // no tcp(...)
      "u:S3cr3t-pw@tcp(h:1)",                        // no ")/"
      "u:S3cr3t-pw@tcp(h:0)/db",                     // port out of range
      "u:S3cr3t-pw@tcp(h:99999)/db",
      "u:S3cr3t-pw@tcp(h:x)/db",
      "u:S3cr3t-pw@tcp(h:)/db",
      "u:S3cr3t-pw@tcp([::1)/db",
      "u:S3cr3t-pw@tcp(:1)/db",
      "u:S3cr3t-pw@tcp(h:1)/db?allowAllFiles=true",  // unknown parameter
      "u:S3cr3t-pw@tcp(h:1)/db?timeout=soon",
      "u:S3cr3t-pw@tcp(h:1)/db?charset",
      "u:S3cr3t-pw@tcp(h:1)/db?charset=",
      "u:S3cr3t-pw@tcp(h:1)/db?tls=yes",
      "u:S3cr3t-pw@tcp(h:1)/db?tlsCA=/ca.pem",  // a file without tls=true
      "u:S3cr3t-pw@tcp(h:1)/db?tls=false&tlsCA=/ca.pem",
      "u:S3cr3t-pw@tcp(h:1)/db?tls=true&tlsCert=/c.pem",  // a certificate without its key
      "u:S3cr3t-pw@tcp(h:1)/db?tls=true&tlsKey=/k.pem",
      "u:S3cr3t-pw@tcp(h:1)/db?tls=true&tlsCA=/a%zz",
      "u:S3cr3t-pw@tcp(h:1)/db?tls=true&tlsCA=/a%4",
      "u:S3cr3t-pw@tcp(h:1)/db?tls=true&tlsCA=",
  };
  for (const char* dsn : bad) {
    auto [cfg, err] = ParseMysqlDSN(dsn);
    ASSERT_TRUE(err) << dsn;
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid) << dsn;
    EXPECT_EQ(err.Text().find(secret), std::string::npos) << err.Text();
  }
}

TEST(MysqlDSN, Durations) {
  using std::chrono::nanoseconds;
  // "10" lacks a unit, "s" lacks a number, "-1s" starts with a sign, and "1d" uses a unit that is
  // not known. An empty text is refused as well, unlike "0".
  const std::pair<const char*, std::optional<nanoseconds>> cases[] = {
      {"0", nanoseconds(0)},
      {"10s", std::chrono::seconds(10)},
      {"1m30s", std::chrono::seconds(90)},
      {"1.5h", std::chrono::minutes(90)},
      {"250ms", std::chrono::milliseconds(250)},
      {"7us", std::chrono::microseconds(7)},
      {"3ns", nanoseconds(3)},
      {"", std::nullopt},
      {"10", std::nullopt},
      {"s", std::nullopt},
      {"-1s", std::nullopt},
      {"1d", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseDuration(text), want) << text;
}

}  // namespace
}  // namespace sql
