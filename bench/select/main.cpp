// Select of 10,000 rows of 10 columns against the same query read with plain
// MariaDB Connector/C calls into rows of texts, in the same run.
//
// It starts its own MariaDB unless MYSQL_ADDR (host:port) names a server;
// then MYSQL_USER and MYSQL_PASSWORD give the account, MYSQL_DATABASE the
// database (default tm_bench, created when missing).
//
// Prints the median time of each and, last, "ratio: X.XX": the median over
// the rounds of the baseline's time over Select's (1.00: as fast as the
// hand-written loop).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/stats/stats.h"
#include "db/db.h"
#include "platform/cli/command_line.h"
#include "platform/sql/mysql_handles.h"
#include "platform/textfmt/textfmt.h"
#include "testing/mariadb/mariadb.h"

namespace {

constexpr int kRows = 10000;
constexpr int kRounds = 41;
constexpr std::string_view kQuery = "SELECT id, a, b, c, d, e, f, g, h, i FROM bench_select";

constexpr std::string_view kUsage =
    "usage: bench_select\n"
    "db.Select of 10,000 rows of 10 columns against the same query read with plain\n"
    "MariaDB Connector/C calls, 41 rounds; prints \"ratio: X.XX\" last (baseline time\n"
    "over Select's).\n"
    "Environment: MYSQL_ADDR (host:port; unset: a MariaDB started here), MYSQL_USER\n"
    "(default root), MYSQL_PASSWORD, MYSQL_DATABASE (default tm_bench, created when missing).\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

constexpr cli::Tool kTool{"bench_select", kUsage};

struct Target {
  std::string host;
  unsigned port = 0;
  std::string user, password, database;
};

std::string Env(const char* name, std::string fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

[[noreturn]] void Die(const std::string& text) {
  textfmt::WriteStderr("bench_select: " + text + "\n");
  std::exit(1);
}

errors::Error Fill(const db::Database& d) {
  if (auto [r, err] = d.Exec("DROP TABLE IF EXISTS bench_select"); err) return err;
  if (auto [r, err] = d.Exec("CREATE TABLE bench_select (id INT PRIMARY KEY, a INT, b BIGINT, c DOUBLE, "
                             "d VARCHAR(32), e VARCHAR(32), f DATETIME, g DECIMAL(10,2), h VARCHAR(64) NULL, i TINYINT)");
      err) {
    return err;
  }
  constexpr int kBatch = 500;
  for (int start = 0; start < kRows; start += kBatch) {
    std::string statement = "INSERT INTO bench_select VALUES ";
    std::vector<sql::Value> params;
    for (int id = start; id < start + kBatch; ++id) {
      statement += id == start ? "(?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?)";
      params.insert(params.end(), {id, id * 7 % 1000, std::int64_t{id} * 1000003, id / 3.0,
                                   textfmt::Sprintf("player-%d", id), textfmt::Sprintf("club-%d", id % 97),
                                   textfmt::Sprintf("2024-01-%02d 10:%02d:00", id % 28 + 1, id % 60),
                                   textfmt::Sprintf("%d.%02d", id % 500, id % 100),
                                   id % 5 == 0 ? sql::Value() : sql::Value(textfmt::Sprintf("note for %d", id)),
                                   id % 2});
    }
    if (auto [r, err] = d.Exec(statement, params); err) return err;
  }
  return {};
}

// The hand-written reader: one connection, the text protocol, each value
// copied out as a text (NULL as empty).
std::vector<std::vector<std::string>> PlainRead(MYSQL* m) {
  std::vector<std::vector<std::string>> rows;
  if (mysql_real_query(m, kQuery.data(), kQuery.size()) != 0) Die(mysql_error(m));
  sql::mysqlc::ResultHandle res(mysql_use_result(m));
  if (!res) Die(mysql_error(m));
  const unsigned n = mysql_num_fields(res.get());
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(res.get());
    auto& out = rows.emplace_back();
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i) out.emplace_back(row[i] ? std::string(row[i], lengths[i]) : std::string());
  }
  if (mysql_errno(m) != 0) Die(mysql_error(m));
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  auto [line, parse_err] = cli::Parse(cli::Args(argc, argv), {});
  if (parse_err) return cli::Fail(kTool, parse_err.Text());
  if (const auto status = cli::Answer(kTool, line.request)) return *status;

  std::unique_ptr<testsupport::MariaDB> own;
  Target t;
  if (const std::string addr = Env("MYSQL_ADDR"); !addr.empty()) {
    const auto colon = addr.rfind(':');
    t.host = addr.substr(0, colon);
    t.port = colon == std::string::npos ? 3306 : static_cast<unsigned>(std::atoi(addr.c_str() + colon + 1));
    t.user = Env("MYSQL_USER", "root");
    t.password = Env("MYSQL_PASSWORD");
    t.database = Env("MYSQL_DATABASE", "tm_bench");
  } else {
    auto [server, err] = testsupport::MariaDB::Start();
    if (err) Die("cannot start MariaDB: " + err.Text());
    own = std::move(server);
    t.host = own->Host();
    t.port = static_cast<unsigned>(own->Port());
    t.user = std::string(testsupport::MariaDB::kUser);
    t.password = std::string(testsupport::MariaDB::kPassword);
    t.database = "tm_bench";
    if (auto cerr = own->CreateDatabase(t.database)) Die(cerr.Text());
  }

  // The baseline's connection; a fresh one every round (see below).
  auto connect_plain = [&](const char* database) {
    sql::mysqlc::ConnectionHandle h(mysql_init(nullptr));
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(h.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(h.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(h.get(), t.host.c_str(), t.user.c_str(), t.password.c_str(), database, t.port, nullptr, 0)) {
      Die(mysql_error(h.get()));
    }
    return h;
  };
  {
    auto setup = connect_plain(nullptr);
    const std::string create = "CREATE DATABASE IF NOT EXISTS `" + t.database + "`";
    if (mysql_real_query(setup.get(), create.data(), create.size()) != 0) Die(mysql_error(setup.get()));
  }
  sql::mysqlc::ConnectionHandle plain;

  auto [pool, oerr] = sql::Open("mysql", textfmt::Sprintf("%s:%s@tcp(%s:%d)/%s?charset=utf8mb4", t.user, t.password,
                                                         t.host, t.port, t.database));
  if (oerr) Die(oerr.Text());
  const db::Database handle{"", pool};
  if (auto ferr = Fill(handle)) Die("filling the table: " + ferr.Text());

  using Clock = std::chrono::steady_clock;
  std::vector<double> plain_ms, select_ms, ratios;
  std::size_t checked = 0;
  auto time_plain = [&] {
    const auto t0 = Clock::now();
    auto rows = PlainRead(plain.get());
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (rows.size() != kRows) Die("wrong row count from the baseline");
    return std::make_pair(took, rows[kRows - 1][4] + "|" + rows[5][8]);
  };
  auto time_select = [&] {
    const auto t0 = Clock::now();
    auto [results, err] = handle.Select(kQuery);
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (err) Die(err.Text());
    if (results.size() != kRows) Die("wrong row count from Select");
    return std::make_pair(took, results[kRows - 1].Get("d") + "|" + results[5].Get("h"));
  };
  // Each result is freed before the other runs; the order alternates. Both
  // sides take a fresh connection every round, outside the timing, so that
  // neither keeps a lucky or unlucky server thread for the whole run.
  for (int round = -2; round < kRounds; ++round) {  // two warm-up rounds
    plain = connect_plain(t.database.c_str());
    pool->SetMaxIdleConns(0);
    pool->SetMaxIdleConns(1);
    if (auto perr = pool->Ping()) Die(perr.Text());
    std::pair<double, std::string> p, s;
    if (round % 2 == 0) {
      p = time_plain();
      s = time_select();
    } else {
      s = time_select();
      p = time_plain();
    }
    if (p.second != s.second) Die("values differ");
    checked += 2 * kRows;
    if (round < 0) continue;
    plain_ms.push_back(p.first);
    select_ms.push_back(s.first);
    ratios.push_back(p.first / s.first);
  }
  if (auto err = handle.Close()) Die(err.Text());

  const double base = benchstats::Median(plain_ms);
  const double ours = benchstats::Median(select_ms);
  const benchstats::Summary ratio = benchstats::Summarize(ratios);
  cli::Output out(kTool);
  out.Printf("bench_select: %d rows x 10 columns, median of %d rounds (%d rows checked)\n", kRows, kRounds, checked);
  out.Printf("baseline, Connector/C rows of texts: %8.2f ms\n", base);
  out.Printf("db.Select into Results:              %8.2f ms\n", ours);
  // Each round's pair ran back to back: the median of their ratios is
  // steadier than the ratio of the medians on a busy machine.
  out.Printf("per-round ratio: median %.2f, spread %.2f-%.2f\n", ratio.median, ratio.min, ratio.max);
  out.Printf("ratio: %.2f\n", ratio.median);
  return out.Status();
}
