/*
 * Fills format strings with type-erased arguments and appends the result to a string the caller
 * owns. AppendV reads each directive into a fresh Spec and calls the argument's own format
 * function, which for simple values ends in one of the Format functions here. Those build an
 * unpadded body first and then pass it to Pad or PadNumber, since the fill depends on the finished
 * length. A verb that does not suit the type goes to FormatBadVerb instead. No state outlives a
 * call, and text already in the output string stays as it was.
 */
#include "platform/textfmt/textfmt.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/unicode/utf8.h"

namespace textfmt {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the six bytes of "中文"
// count as 2. Nothing is validated: a stray continuation byte adds nothing to the count.
std::size_t CharCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

void AppendPadding(std::string& out, std::size_t n, char fill) { out.append(n, fill); }

// Pads an already formatted number: zero padding goes after the sign.
void PadNumber(std::string& out, const Spec& spec, std::string_view body, std::size_t sign_len) {
  const std::size_t len = body.size();
  // A width of -1 means none and must be caught before the cast, which would turn it into a huge
  // count.
  if (spec.width < 0 || static_cast<std::size_t>(spec.width) <= len) {
    out.append(body);
    return;
  }
  const std::size_t fill = static_cast<std::size_t>(spec.width) - len;
  if (spec.minus) {
    out.append(body);
    // Blanks even when zeros were asked for: zeros on the right would change the number.
    AppendPadding(out, fill, ' ');
  } else if (spec.zero && spec.precision < 0) {
    // For %05d of -42 the body has 3 bytes and fill is 2: the sign goes first, then "00", then
    // "42", giving -0042.
    out.append(body.substr(0, sign_len));
    AppendPadding(out, fill, '0');
    out.append(body.substr(sign_len));
  } else {
    AppendPadding(out, fill, ' ');
    out.append(body);
  }
}

// Works byte by byte. Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. The loop
// variable has to be unsigned: as a negative char such a byte would pass the c < 0x20 test and
// index kHex out of range.
void Quote(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\a': out.append("\\a"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\v': out.append("\\v"); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append("\\x");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Sign and decimal digits; a precision pads the digits with leading zeros.
void FormatDecimalBody(std::string& body, const Spec& spec, std::uint64_t v, bool negative) {
  // The largest 64-bit value has 20 digits, so the conversion cannot fail and its error code is
  // ignored.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  (void)ec;
  std::string_view d(digits, static_cast<std::size_t>(end - digits));
  if (negative) body.push_back('-');
  else if (spec.plus) body.push_back('+');
  // Precision is a minimum number of digits, not a limit: %.3d of 7 gives 007, of 12345 all five
  // digits.
  if (spec.precision >= 0 && d.size() < static_cast<std::size_t>(spec.precision)) {
    body.append(static_cast<std::size_t>(spec.precision) - d.size(), '0');
  }
  if (spec.precision == 0 && v == 0) return;  // %.0d of zero prints no digit at all
  body.append(d);
}

// Takes sign and magnitude apart so that signed and unsigned values share one path over the full
// 64-bit range. as_signed is read only for a bad verb, and only if is_signed is set, so FormatUint
// can pass 0.
void FormatInteger(std::string& out, const Spec& spec, std::uint64_t magnitude, bool negative,
                   std::string_view type_name, std::int64_t as_signed, bool is_signed) {
  switch (spec.verb) {
    case 'v': case 'd': {
      std::string body;
      FormatDecimalBody(body, spec, magnitude, negative);
      PadNumber(out, spec, body, negative || spec.plus ? 1 : 0);
      return;
    }
    case 'q': {
      std::string ch, body;
      unicode::AppendUtf8(ch, static_cast<std::uint32_t>(magnitude));
      body.push_back('\'');
      body.append(ch);
      body.push_back('\'');
      Pad(out, spec, body);
      return;
    }
    default: {
      char buf[32];
      // magnitude has lost the sign, so a signed value is printed from as_signed: %s of -5 shows
      // int=-5.
      auto [end, ec] = is_signed ? std::to_chars(buf, buf + sizeof buf, as_signed)
                                 : std::to_chars(buf, buf + sizeof buf, magnitude);
      (void)ec;
      FormatBadVerb(out, spec, type_name, std::string_view(buf, static_cast<std::size_t>(end - buf)));
    }
  }
}

}  // namespace

// For bodies that are not numbers. The zero flag puts zeros before the whole body without looking
// for a sign, so %05s of "ab" gives 000ab; signed numbers need PadNumber.
void Pad(std::string& out, const Spec& spec, std::string_view body) {
  if (spec.width < 0) {
    out.append(body);
    return;
  }
  const std::size_t n = CharCount(body);
  if (static_cast<std::size_t>(spec.width) <= n) {
    out.append(body);
    return;
  }
  const std::size_t fill = static_cast<std::size_t>(spec.width) - n;
  if (spec.minus) {
    out.append(body);
    AppendPadding(out, fill, ' ');
  } else {
    AppendPadding(out, fill, spec.zero ? '0' : ' ');
    out.append(body);
  }
}

// Width and precision are ignored here, and plain is appended as it is, without quoting.
void FormatBadVerb(std::string& out, const Spec& spec, std::string_view type_name,
                   std::string_view plain) {
  out.append("%!");
  out.push_back(spec.verb);
  out.push_back('(');
  out.append(type_name);
  out.push_back('=');
  out.append(plain);
  out.push_back(')');
}

// Only %v is accepted; even %s gives %!s(bool=true).
void FormatBool(std::string& out, const Spec& spec, bool v) {
  if (spec.verb == 'v') {
    Pad(out, spec, v ? "true" : "false");
  } else {
    FormatBadVerb(out, spec, "bool", v ? "true" : "false");
  }
}

void FormatInt(std::string& out, const Spec& spec, std::int64_t v) {
  const bool negative = v < 0;
  // Negating the smallest int64 would overflow, which is undefined for signed types. Unsigned
  // subtraction wraps to the right magnitude, 9223372036854775808.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  FormatInteger(out, spec, magnitude, negative, "int", v, true);
}

void FormatUint(std::string& out, const Spec& spec, std::uint64_t v) {
  FormatInteger(out, spec, v, false, "uint", 0, false);
}

namespace {

// Shortest digits and decimal exponent of a finite, non-negative double.
void ShortestDigits(double v, std::string& digits, int& exp10) {
  char buf[64];
  // Without a precision to_chars gives the fewest digits that read back as the same double.
  // 123456.0 becomes 1.23456e+05, from which the digits 123456 and the exponent 5 are taken.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  exp10 = 0;
  // from_chars accepts a leading minus but no plus, so only a plus is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
}

void AppendFixed(std::string& out, double v, int precision) {
  char buf[512];
  // Even 1e308 with six decimals takes only 316 bytes. A long precision such as %.600f does not
  // fit, to_chars reports an error, and the larger buffer below is used.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  if (ec == std::errc()) {
    out.append(buf, static_cast<std::size_t>(end - buf));
  } else {
    std::string big(4096, '\0');
    auto r = std::to_chars(big.data(), big.data() + big.size(), v, std::chars_format::fixed, precision);
    out.append(big.data(), static_cast<std::size_t>(r.ptr - big.data()));
  }
}

// Writes a sign and at least two digits: 6 becomes +06, -5 becomes -05, 100 becomes +100.
void AppendExponent(std::string& out, int exp10) {
  out.push_back(exp10 < 0 ? '-' : '+');
  const int a = exp10 < 0 ? -exp10 : exp10;
  if (a < 10) out.push_back('0');
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a);
  (void)ec;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

// The sign goes into body first and everything after it works on the absolute value. %f takes a
// fixed number of decimals; %v and %g go through a digit string and a decimal exponent, from which
// the layout is chosen.
void FormatFloat(std::string& out, const Spec& spec, double v) {
  char verb = spec.verb;
  if (verb != 'v' && verb != 'f' && verb != 'F' && verb != 'g' && verb != 'G') {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    FormatBadVerb(out, spec, "float64", std::string_view(buf, static_cast<std::size_t>(end - buf)));
    return;
  }
  std::string body;
  // signbit also sees the sign of negative zero, which v < 0 would miss, so -0.0 prints as -0.
  const bool negative = std::signbit(v);
  if (negative) body.push_back('-');
  else if (spec.plus) body.push_back('+');
  const double a = std::fabs(v);
  if (std::isnan(v)) {
    // Assigning drops a sign already in body, since a NaN can have its sign bit set.
    body = spec.plus ? "+NaN" : "NaN";
    Spec s = spec;
    // Zero fill would give texts like 00NaN, so the copy of the spec asks for blanks.
    s.zero = false;
    PadNumber(out, s, body, 0);
    return;
  }
  if (std::isinf(v)) {
    body.append("Inf");
    // Positive infinity carries its plus sign even when the flag is absent.
    if (!negative && !spec.plus) body = "+Inf";
    Spec s = spec;
    s.zero = false;
    PadNumber(out, s, body, 0);
    return;
  }
  if (verb == 'f' || verb == 'F') {
    AppendFixed(body, a, spec.precision < 0 ? 6 : spec.precision);
  } else {
    // %v and %g: shortest representation; exponent form when the exponent is
    // below -4 or at least the precision (21 digits for the shortest form of %v).
    std::string digits;
    int exp10 = 0;
    if (spec.precision >= 0 && verb != 'v') {
      const int p = spec.precision == 0 ? 1 : spec.precision;
      char buf[512];
      // p counts significant digits and to_chars wants digits after the point, hence p - 1. %.3g
      // of 1234.5 gives 1.23e+03: digits 123, exponent 3.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, p - 1);
      (void)ec;
      std::string_view s(buf, static_cast<std::size_t>(end - buf));
      const std::size_t e = s.find('e');
      for (char c : s.substr(0, e)) if (c != '.') digits.push_back(c);
      std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
      while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    } else {
      ShortestDigits(a, digits, exp10);
    }
    // With no precision in force the limit is 6: 123456 has exponent 5 and prints in full, 1e6 has
    // exponent 6 and prints as 1e+06.
    const int eprec = (spec.precision >= 0 && verb != 'v') ? (spec.precision == 0 ? 1 : spec.precision)
                                                           : 6;
    const char e_char = (verb == 'G') ? 'E' : 'e';
    if (a != 0.0 && (exp10 < -4 || exp10 >= eprec)) {
      body.push_back(digits[0]);
      if (digits.size() > 1) {
        body.push_back('.');
        body.append(digits, 1, std::string::npos);
      }
      body.push_back(e_char);
      AppendExponent(body, exp10);
    } else if (a == 0.0) {
      body.push_back('0');
    } else if (exp10 < 0) {
      body.append("0.");
      // An exponent of -4 means three zeros after the point: 0.0001.
      body.append(static_cast<std::size_t>(-exp10 - 1), '0');
      body.append(digits);
    } else {
      // The exponent counts the digits before the point less one. Digits 12345 with exponent 2
      // split after three: 123.45.
      const std::size_t int_len = static_cast<std::size_t>(exp10) + 1;
      if (digits.size() <= int_len) {
        body.append(digits);
        // Puts back zeros the digit string does not hold: 100 has the digit 1 and exponent 2, so
        // two are added.
        body.append(int_len - digits.size(), '0');
      } else {
        body.append(digits, 0, int_len);
        body.push_back('.');
        body.append(digits, int_len, std::string::npos);
      }
    }
  }
  PadNumber(out, spec, body, (negative || spec.plus) ? 1 : 0);
}

void FormatString(std::string& out, const Spec& spec, std::string_view v) {
  switch (spec.verb) {
    case 'v':
    case 's': {
      if (spec.precision >= 0) {
        // Cut to precision characters.
        std::size_t chars = 0, i = 0;
        for (; i < v.size(); ++i) {
          if ((static_cast<unsigned char>(v[i]) & 0xC0) != 0x80) {
            // Stops at the start of the first character too many, not after the last one wanted,
            // so that one keeps its continuation bytes. %.2s of "中文x" stops at byte 6.
            if (chars == static_cast<std::size_t>(spec.precision)) break;
            ++chars;
          }
        }
        v = v.substr(0, i);
      }
      Pad(out, spec, v);
      return;
    }
    case 'q': {
      std::string body;
      Quote(body, v);
      // The width covers the quotes and backslashes too: %6q of "ab" gets two blanks.
      Pad(out, spec, body);
      return;
    }
    default:
      FormatBadVerb(out, spec, "string", v);
  }
}

void FormatNil(std::string& out, const Spec& spec) {
  if (spec.verb == 'v' || spec.verb == 's') {
    Pad(out, spec, "<nil>");
  } else {
    FormatBadVerb(out, spec, "value", "<nil>");
  }
}

// Prints hexadecimal whatever the verb, so an address is never reported as a mismatch.
void FormatAddress(std::string& out, const Spec& spec, const void* p) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "0x%llx",
                              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  Pad(out, spec, std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
}

void FormatDuration(std::string& out, const Spec& spec, std::chrono::nanoseconds d) {
  // Like 1h2m3.5s, 250ms, 1.5µs, 0s.
  std::string body;
  std::int64_t ns = d.count();
  std::uint64_t u = ns < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  if (ns < 0) body.push_back('-');
  auto frac = [&](std::uint64_t value, std::uint64_t unit, std::string_view suffix) {
    body.append(std::to_string(value / unit));
    std::uint64_t rest = value % unit;
    if (rest != 0) {
      // Adding unit keeps the leading zeros. For 1050 ns in µs the rest is 50, 50 + 1000 gives
      // "1050", and without its first digit "050", trimmed to 1.05. This needs unit to be a power
      // of ten.
      std::string f = std::to_string(rest + unit).substr(1);  // zero-filled
      while (!f.empty() && f.back() == '0') f.pop_back();
      body.push_back('.');
      body.append(f);
    }
    body.append(suffix);
  };
  if (u == 0) {
    body.append("0s");
  } else if (u < 1000) {
    body.append(std::to_string(u)).append("ns");
  } else if (u < 1000000) {
    frac(u, 1000, "µs");
  } else if (u < 1000000000) {
    frac(u, 1000000, "ms");
  } else {
    std::uint64_t secs = u / 1000000000;
    const std::uint64_t h = secs / 3600;
    const std::uint64_t m = (secs / 60) % 60;
    if (h > 0) body.append(std::to_string(h)).append("h");
    // Once hours are shown, minutes are too, even at zero: one hour is 1h0m0s.
    if (h > 0 || m > 0) body.append(std::to_string(m)).append("m");
    // The remainder after whole minutes keeps its nanoseconds, so 90 s leaves 30 s here after the
    // 1m above.
    frac(u % 60000000000ULL, 1000000000, "s");
  }
  if (spec.verb == 'v' || spec.verb == 's') Pad(out, spec, body);
  else FormatBadVerb(out, spec, "duration", body);
}

// Copies plain text up to each % and takes one argument per directive, in order. A malformed or
// unmatched directive leaves a note in the output, so the caller gets no error back. The objects
// behind args must still be alive, as an Arg holds only their address.
void AppendV(std::string& out, std::string_view format, std::span<const Arg> args) {
  std::size_t argi = 0;
  const std::size_t n = format.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    if (i >= n) {
      out.append("%!(NOVERB)");
      break;
    }
    Spec spec;
    for (; i < n; ++i) {
      const char c = format[i];
      // Minus beats zero in either order: this clears the flag, and a later 0 is refused while
      // minus is set.
      if (c == '-') { spec.minus = true; spec.zero = false; }
      else if (c == '+') spec.plus = true;
      else if (c == '0') spec.zero = !spec.minus;
      else break;
    }
    auto read_number = [&](int& target) {
      int value = 0;
      bool any = false;
      while (i < n && format[i] >= '0' && format[i] <= '9') {
        // Stops growing after seven digits, so the int cannot overflow. Further digits are still
        // consumed, or one would be taken for the verb.
        if (value < 1000000) value = value * 10 + (format[i] - '0');
        ++i;
        any = true;
      }
      if (any) target = value;
    };
    read_number(spec.width);
    if (i < n && format[i] == '.') {
      ++i;
      // A point without digits means precision 0, as read_number leaves its target alone when it
      // finds none.
      spec.precision = 0;
      read_number(spec.precision);
    }
    if (i >= n) {
      out.append("%!(NOVERB)");
      break;
    }
    // The verb is one character (a multi-byte UTF-8 verb is taken whole).
    const unsigned char vc = static_cast<unsigned char>(format[i]);
    std::size_t vlen = 1;
    if (vc >= 0xC0) {
      while (i + vlen < n && (static_cast<unsigned char>(format[i + vlen]) & 0xC0) == 0x80) ++vlen;
    }
    // Spec holds a single char, so a longer verb becomes '?'; verb_text keeps its bytes for the
    // MISSING note.
    spec.verb = vlen == 1 ? format[i] : '?';
    std::string_view verb_text = format.substr(i, vlen);
    i += vlen;
    if (spec.verb == '%') {
      out.push_back('%');
      continue;
    }
    if (spec.verb == 'v' && spec.plus) {
      // Moved to plus_v so that numbers inside a record get no sign: %+v of 5 prints 5.
      spec.plus = false;
      spec.plus_v = true;
    }
    if (argi >= args.size()) {
      out.append("%!");
      out.append(verb_text);
      out.append("(MISSING)");
      continue;
    }
    // The argument is used up even if the verb turns out not to fit, so one mismatch does not
    // shift the later ones.
    const Arg& arg = args[argi++];
    arg.format(out, spec, arg.value);
  }
  if (argi < args.size()) {
    out.append("%!(EXTRA ");
    for (std::size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out.append(", ");
      out.append(args[k].type_name);
      out.push_back('=');
      // A default Spec gives leftovers their plain form, whatever the last directive asked for.
      Spec v;
      args[k].format(out, v, args[k].value);
    }
    out.push_back(')');
  }
}

void AppendPlainV(std::string& out, std::span<const Arg> args) {
  const Spec v;
  for (std::size_t k = 0; k < args.size(); ++k) {
    // is_string comes from the argument's type, not its content, so an empty text also suppresses
    // the blank: 1, "", 2 gives 12.
    if (k > 0 && !args[k].is_string && !args[k - 1].is_string) out.push_back(' ');
    args[k].format(out, v, args[k].value);
  }
}

namespace {
// write may take only part of the text, so the loop goes on from where it stopped. An interrupted
// call is repeated; on another error the rest is dropped and the caller is not told.
void WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}
}  // namespace

// Bypasses the buffers of stdio and iostreams, so text still waiting there can appear after this.
void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

}  // namespace textfmt
