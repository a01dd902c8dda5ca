/*
 * Reads a "key=value;key=value" connection string into a SqlServerConfig and writes such a config
 * as an ODBC connection string. The parser takes one part per round: the key up to "=", a quoted
 * or bare value, then the field chosen by the lowercased key. The first bad part ends it, and the
 * error comes with a config filled only so far. Parts apply in order, so a port key after
 * "server=db,1444" replaces 1444.
 */
#include <algorithm>
#include <cctype>

#include "platform/sql/odbc_driver.h"
#include "platform/sql/textnum.h"
#include "platform/textfmt/textfmt.h"

namespace sql {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

errors::Error Invalid(std::string_view what) {
  return textfmt::Errorf(errors::Kind::kInvalid, "mssql: invalid connection string: %s", what);
}

errors::Error ParsePort(std::string_view text, unsigned& port) {
  auto p = ParseUint64(Trim(text));
  // Accepts 1 to 65535; a sign is refused because ParseUint64 takes digits only.
  if (!p || *p == 0 || *p > 65535) return Invalid("bad port");
  port = static_cast<unsigned>(*p);
  return {};
}

errors::Error ApplyServer(std::string_view value, SqlServerConfig& cfg) {
  // The port is cut off first, so that it doesn't end up in the instance name: "db\SQL1,1444"
  // gives port 1444, then instance SQL1, then host db.
  if (auto comma = value.find(','); comma != std::string_view::npos) {
    if (auto err = ParsePort(value.substr(comma + 1), cfg.port)) return err;
    value = value.substr(0, comma);
  }
  if (auto slash = value.find('\\'); slash != std::string_view::npos) {
    cfg.instance = std::string(value.substr(slash + 1));
    value = value.substr(0, slash);
  }
  if (value.empty()) return Invalid("empty server");
  cfg.host = std::string(value);
  return {};
}

}  // namespace

errors::Result<SqlServerConfig> ParseSqlServerDSN(std::string_view dsn) {
  SqlServerConfig cfg;
  std::size_t i = 0;
  while (i < dsn.size()) {
    const auto eq = dsn.find('=', i);
    if (eq == std::string_view::npos) {
      // Blanks may follow the last semicolon; other text without "=" is an error.
      if (!Trim(dsn.substr(i)).empty()) return {cfg, Invalid("a part without \"=\"")};
      break;
    }
    const std::string key = Lower(Trim(dsn.substr(i, eq - i)));
    std::size_t j = eq + 1;
    while (j < dsn.size() && dsn[j] == ' ') ++j;
    std::string value;
    if (j < dsn.size() && (dsn[j] == '"' || dsn[j] == '\'')) {
      const char quote = dsn[j++];
      bool closed = false;
      while (j < dsn.size()) {
        if (dsn[j] == quote) {
          // A doubled quote stands for one quote character, so 'a''b' reads as a'b. Semicolons
          // inside quotes are ordinary text.
          if (j + 1 < dsn.size() && dsn[j + 1] == quote) {
            value += quote;
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        value += dsn[j++];
      }
      if (!closed) return {cfg, textfmt::Errorf(errors::Kind::kInvalid, "mssql: invalid connection string: unclosed quote in %q", key)};
      while (j < dsn.size() && dsn[j] == ' ') ++j;
      if (j < dsn.size() && dsn[j] != ';') return {cfg, Invalid("text after a quoted value")};
    } else {
      const auto semi = dsn.find(';', j);
      value = std::string(Trim(dsn.substr(j, semi == std::string_view::npos ? std::string_view::npos : semi - j)));
      j = semi == std::string_view::npos ? dsn.size() : semi;
    }
    // j stands on the semicolon or at the end of the text; only a semicolon is stepped over.
    i = j < dsn.size() ? j + 1 : j;

    errors::Error err;
    if (key == "server" || key == "data source" || key == "address") {
      err = ApplyServer(value, cfg);
    } else if (key == "port") {
      err = ParsePort(value, cfg.port);
    } else if (key == "user id" || key == "uid" || key == "user") {
      cfg.user = value;
    } else if (key == "password" || key == "pwd") {
      cfg.password = value;
    } else if (key == "database" || key == "initial catalog") {
      cfg.database = value;
    } else if (key == "connection timeout" || key == "dial timeout") {
      auto secs = ParseUint64(value);
      if (!secs || *secs > 3600) err = Invalid("bad connection timeout");
      else cfg.connect_timeout = std::chrono::seconds(*secs);
    } else if (key.empty()) {
      err = Invalid("empty key");
    } else {
      err = textfmt::Errorf(errors::Kind::kInvalid, "mssql: invalid connection string: unknown key %q", key);
    }
    if (err) return {cfg, err};
  }
  return {cfg, errors::Error()};
}

// Braces keep ";" and "=" in a value from being read as syntax. A closing brace inside is doubled
// so that it doesn't end the value early: a}b becomes {a}}b}.
std::string OdbcBrace(std::string_view value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string SqlServerOdbcString(const SqlServerConfig& cfg, std::string_view driver) {
  std::string s = "DRIVER=" + OdbcBrace(driver) + ";";
  // A named instance is addressed as host\instance, and the port is then left out, even if one was
  // configured.
  if (cfg.instance.empty()) {
    s += "SERVER=" + OdbcBrace(cfg.host) + ";PORT=" + std::to_string(cfg.port) + ";";
  } else {
    s += "SERVER=" + OdbcBrace(cfg.host + "\\" + cfg.instance) + ";";
  }
  s += "UID=" + OdbcBrace(cfg.user) + ";PWD=" + OdbcBrace(cfg.password) + ";";
  // Without this part the server picks the login's default database.
  if (!cfg.database.empty()) s += "DATABASE=" + OdbcBrace(cfg.database) + ";";
  s += "TDS_Version=7.4;ClientCharset=UTF-8;";
  return s;
}

}  // namespace sql
