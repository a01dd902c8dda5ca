// The MySQL connection string: user:password@tcp(address)/database?params
//
// It is read by position from the right, so that a password may hold any
// character (":" "@" "/" "?" included) and nothing inside a value can add a
// parameter: the parameters follow the last "?" that comes after the last
// ")/"; the database lies between that ")/" and the "?"; the address inside
// the last "@tcp(" before it; the user before the first ":" and the password
// between that ":" and the "@tcp(".
//
// Parameters: charset (default utf8mb4), timeout (connect time-out, default
// 10s), readTimeout and writeTimeout (default none), as durations like "10s",
// "500ms", "1m30s"; tls ("true": TLS with the server's certificate and name
// verified; "false", the default: none), tlsCA, tlsCert and tlsKey (files,
// percent-escaped as EscapeParam gives them; only with tls=true, a
// certificate only with its key). Any other parameter is an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"

namespace sql {

struct MysqlConfig {
  std::string user;
  std::string password;
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string database;
  std::string charset = "utf8mb4";
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds read_timeout{0};   // 0: none
  std::chrono::milliseconds write_timeout{0};  // 0: none
  bool tls = false;
  std::string tls_ca;    // "": the system's trusted authorities
  std::string tls_cert;  // the client's certificate, with tls_key
  std::string tls_key;
};

// Error texts name the part that is wrong and never quote the string.
errors::Result<MysqlConfig> ParseMysqlDSN(std::string_view dsn);

// A parameter's value escaped so that it reads back whole: every byte but
// letters, digits and "-._~/" as %XX.
std::string EscapeParam(std::string_view value);

// "1m30s", "500ms", "10s", "1.5h": a sequence of numbers with units ns, us,
// ms, s, m, h. nullopt for anything else.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace sql
