/*
 * Turns a connection string into a MysqlConfig, and escapes values so that they can be put into
 * such a string. ParseMysqlDSN finds the last ")/" first, since the other cuts are made relative
 * to it, then hands the address to ParseAddress and the parameters to ParseParams. Both write into
 * one config that starts with the defaults, so a part left out keeps its default. The first
 * failure ends the parse and comes back beside a partly filled config, so the error has to be
 * checked before the config is used. ParseFile undoes what EscapeParam does.
 */
#include "platform/sql/mysql_dsn.h"

#include <cmath>

#include "platform/sql/textnum.h"
#include "platform/textfmt/textfmt.h"

namespace sql {
namespace {

errors::Error Invalid(std::string_view what) {
  return textfmt::Errorf(errors::Kind::kInvalid, "invalid DSN: %s", what);
}

// Takes host, host:port, [v6] and [v6]:port. A bare address with two or more colons, such as ::1,
// is kept whole as the host, because no colon in it can be told to start a port.
errors::Error ParseAddress(std::string_view address, MysqlConfig& cfg) {
  if (address.empty()) return {};  // the defaults
  std::string_view host = address;
  std::string_view port;
  if (address.front() == '[') {
    auto end = address.find(']');
    if (end == std::string_view::npos) return Invalid("unclosed \"[\" in the address");
    // In [::1]:3308 the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the rest is ":3308".
    host = address.substr(1, end - 1);
    std::string_view rest = address.substr(end + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Invalid("unexpected text after \"]\" in the address");
      port = rest.substr(1);
      if (port.empty()) return Invalid("empty port in the address");
    }
  } else if (auto colon = address.find(':'); colon != std::string_view::npos &&
                                             address.find(':', colon + 1) == std::string_view::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (port.empty()) return Invalid("empty port in the address");
  }
  if (host.empty()) return Invalid("empty host in the address");
  cfg.host = std::string(host);
  if (!port.empty()) {
    auto p = ParseUint64(port);
    // The range is checked on the 64-bit value before it is narrowed; 0 and 99999 are both
    // refused.
    if (!p || *p == 0 || *p > 65535) return Invalid("bad port in the address");
    cfg.port = static_cast<unsigned>(*p);
  }
  return {};
}

errors::Error ParseTimeout(std::string_view key, std::string_view value, std::chrono::milliseconds& out) {
  auto d = ParseDuration(value);
  if (!d) return textfmt::Errorf(errors::Kind::kInvalid, "invalid DSN: bad duration for %s", key);
  out = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
  return {};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

errors::Error ParseFile(std::string_view key, std::string_view value, std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      text.push_back(value[i]);
      continue;
    }
    // Both digits must lie inside the value: "%4" has size 2, so i + 2 is out of range and the
    // escape is refused. In "%41" the digits give 4 * 16 + 1 = 65, the letter A.
    const int hi = i + 2 < value.size() ? HexDigit(value[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(value[i + 2]) : -1;
    if (lo < 0) return textfmt::Errorf(errors::Kind::kInvalid, "invalid DSN: bad escape in %s", key);
    text.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (text.empty()) return textfmt::Errorf(errors::Kind::kInvalid, "invalid DSN: empty %s", key);
  out = std::move(text);
  return {};
}

// Runs after the last parameter is read, so tls=true may stand before or after the files that need
// it.
errors::Error CheckTls(const MysqlConfig& cfg) {
  if (!cfg.tls && !(cfg.tls_ca.empty() && cfg.tls_cert.empty() && cfg.tls_key.empty())) {
    return Invalid("tlsCA, tlsCert and tlsKey need tls=true");
  }
  if (cfg.tls_cert.empty() != cfg.tls_key.empty()) return Invalid("tlsCert and tlsKey go together");
  return {};
}

errors::Error ParseParams(std::string_view params, MysqlConfig& cfg) {
  while (!params.empty()) {
    auto amp = params.find('&');
    std::string_view pair = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    // Empty pairs are skipped, so a doubled or trailing "&" is accepted.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) return Invalid("a parameter without \"=\"");
    std::string_view key = pair.substr(0, eq);
    std::string_view value = pair.substr(eq + 1);
    if (key == "charset") {
      // Only the first name of a comma-separated list is kept: latin1,utf8 gives latin1.
      std::string_view first = value.substr(0, value.find(','));
      if (first.empty()) return Invalid("empty charset");
      cfg.charset = std::string(first);
    } else if (key == "timeout") {
      if (auto err = ParseTimeout(key, value, cfg.connect_timeout)) return err;
    } else if (key == "readTimeout") {
      if (auto err = ParseTimeout(key, value, cfg.read_timeout)) return err;
    } else if (key == "writeTimeout") {
      if (auto err = ParseTimeout(key, value, cfg.write_timeout)) return err;
    } else if (key == "tls") {
      if (value != "true" && value != "false") return Invalid("tls must be true or false");
      cfg.tls = value == "true";
    } else if (key == "tlsCA") {
      if (auto err = ParseFile(key, value, cfg.tls_ca)) return err;
    } else if (key == "tlsCert") {
      if (auto err = ParseFile(key, value, cfg.tls_cert)) return err;
    } else if (key == "tlsKey") {
      if (auto err = ParseFile(key, value, cfg.tls_key)) return err;
    } else {
      return textfmt::Errorf(errors::Kind::kInvalid, "invalid DSN: unknown parameter %q", key);
    }
  }
  return CheckTls(cfg);
}

}  // namespace

errors::Result<MysqlConfig> ParseMysqlDSN(std::string_view dsn) {
  MysqlConfig cfg;
  const auto close = dsn.rfind(")/");
  if (close == std::string_view::npos) return {cfg, Invalid("missing \"tcp(address)/\"")};

  std::string_view params;
  std::string_view database = dsn.substr(close + 2);
  // A "?" left of the last ")/" belongs to the password, as in u:?x@tcp(h:1)/db, and starts no
  // parameters.
  if (auto q = dsn.rfind('?'); q != std::string_view::npos && q > close) {
    params = dsn.substr(q + 1);
    database = dsn.substr(close + 2, q - close - 2);
  }

  const std::string_view head = dsn.substr(0, close);
  std::string_view address;
  std::string_view credentials;
  // Searching from the right lets a password contain "@tcp(" itself; the 5 characters skipped are
  // the length of that marker.
  if (auto at = head.rfind("@tcp("); at != std::string_view::npos) {
    address = head.substr(at + 5);
    credentials = head.substr(0, at);
  } else if (head.starts_with("tcp(")) {
    address = head.substr(4);
  } else {
    return {cfg, Invalid("the address must be given as tcp(host:port)")};
  }

  // Without a colon the whole text is the user and the password stays empty; for a string that
  // starts with "tcp(" both are empty.
  if (auto colon = credentials.find(':'); colon != std::string_view::npos) {
    cfg.user = std::string(credentials.substr(0, colon));
    cfg.password = std::string(credentials.substr(colon + 1));
  } else {
    cfg.user = std::string(credentials);
  }
  cfg.database = std::string(database);
  if (auto err = ParseAddress(address, cfg)) return {cfg, err};
  if (auto err = ParseParams(params, cfg)) return {cfg, err};
  return {cfg, errors::Error()};
}

std::string EscapeParam(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // As unsigned, a byte from 0x80 up still gives two nibbles from 0 to 15, where a negative char
    // would index outside kHex. A space, 0x20, becomes %20.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// Adds up number and unit pairs in nanoseconds: 1m30s gives 60e9 + 30e9, that is 90 s. A bare "0"
// is the one text taken without a unit, and signs are refused.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::nullopt;
  long double total = 0;
  while (!text.empty()) {
    std::size_t i = 0;
    long double number = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number = number * 10 + (text[i] - '0');
      ++i;
      digits = true;
    }
    if (i < text.size() && text[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        number += (text[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
    // A digit on either side of the point is enough, so ".5s" and "5.s" pass while "s" does not.
    if (!digits) return std::nullopt;
    text.remove_prefix(i);
    long double unit = 0;
    // "ms" has to be tried before "m", or 250ms would be read as 250 minutes with an "s" left
    // over.
    if (text.starts_with("ns")) unit = 1, text.remove_prefix(2);
    else if (text.starts_with("us")) unit = 1e3L, text.remove_prefix(2);
    else if (text.starts_with("ms")) unit = 1e6L, text.remove_prefix(2);
    else if (text.starts_with("s")) unit = 1e9L, text.remove_prefix(1);
    else if (text.starts_with("m")) unit = 60e9L, text.remove_prefix(1);
    else if (text.starts_with("h")) unit = 3600e9L, text.remove_prefix(1);
    else return std::nullopt;
    total += number * unit;
  }
  // The limit lies just under the int64 maximum of about 9.22e18, so the rounding and the cast
  // cannot overflow.
  if (total > 9.2e18L) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(total)));
}

}  // namespace sql
