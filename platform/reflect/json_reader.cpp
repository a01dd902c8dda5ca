/*
 * Turns JSON text into JsonEvents calls in one forward pass, checking the grammar on the way.
 * ReadJson makes a Reader for a single Run, a loop driven by the next expected step, the read
 * position and a stack of open containers; helpers read scalars and strings and advance that
 * position. Events go out as soon as a piece is read, so a handler may have received part of a
 * document before a later syntax error. The first error, from the grammar or the handler, ends the
 * run. JsonNumber is separate and turns number text into a Value on request.
 */
#include "platform/reflect/json_reader.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/unicode/utf8.h"

namespace reflect {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at s[i] (lead byte >= 0x80),
// or 0 when it is not well formed (overlong forms, surrogates and code
// points beyond U+10FFFF are not).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  // Past the end this gives 0, which lies outside every continuation range, so a sequence cut off
  // by the end of the text counts as malformed without separate length checks.
  const auto byte = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    const unsigned b = byte(k);
    return b >= lo && b <= hi;
  };
  const unsigned lead = byte(0);
  // The second byte's range depends on the lead: E0 and F0 raise its lower bound to refuse
  // overlong forms, ED lowers the upper bound to refuse surrogates (ED A0 80 would be U+D800), and
  // F4 lowers it to stop at U+10FFFF. Leads C0, C1, F5 and above, and stray continuation bytes,
  // match no case and give 0.
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (lead == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (lead == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (lead == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

class Reader {
 public:
  Reader(std::string_view text, JsonEvents& events, JsonUnicode unicode)
      : s_(text), events_(events), replace_(unicode == JsonUnicode::kReplace) {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  // Nesting is kept in open_ rather than in recursive calls, so deep input grows a vector and not
  // the call stack. Each pass of the loop handles one step and chooses the next.
  errors::Error Run(JsonExtent extent) {
    enum class Step { kValue, kKey, kAfterValue };
    Step step = Step::kValue;
    for (;;) {
      switch (step) {
        case Step::kValue: {
          SkipBlanks();
          if (AtEnd()) return Fail("unexpected end of input");
          const char c = s_[pos_];
          if (c == '{') {
            ++pos_;
            if (auto err = events_.StartObject()) return err;
            SkipBlanks();
            // An empty object is closed here because kKey insists on a quote. That is also what
            // refuses a trailing comma: after the comma in {"a":1,} the step is kKey, and '}' is
            // not a key.
            if (Peek('}')) {
              ++pos_;
              if (auto err = events_.EndObject()) return err;
              step = Step::kAfterValue;
            } else {
              open_.push_back('{');
              step = Step::kKey;
            }
          } else if (c == '[') {
            ++pos_;
            if (auto err = events_.StartArray()) return err;
            SkipBlanks();
            if (Peek(']')) {
              ++pos_;
              if (auto err = events_.EndArray()) return err;
              step = Step::kAfterValue;
            } else {
              // The step stays kValue, so the next pass reads the first element.
              open_.push_back('[');
            }
          } else {
            if (auto err = Scalar()) return err;
            step = Step::kAfterValue;
          }
          break;
        }
        case Step::kKey: {
          SkipBlanks();
          if (!Peek('"')) return Fail(AtEnd() ? "unexpected end of input" : "expected a key in double quotes");
          if (auto err = ReadString()) return err;
          if (auto err = events_.Key(text_)) return err;
          SkipBlanks();
          if (!Peek(':')) return Fail(AtEnd() ? "unexpected end of input" : "expected ':' after a key");
          ++pos_;
          step = Step::kValue;
          break;
        }
        case Step::kAfterValue: {
          // Tested before blanks are skipped, so with kFirstValue the reading ends directly behind
          // the value.
          if (open_.empty()) return Finish(extent);
          SkipBlanks();
          const bool object = open_.back() == '{';
          const char close = object ? '}' : ']';
          if (Peek(',')) {
            ++pos_;
            step = object ? Step::kKey : Step::kValue;
          } else if (Peek(close)) {
            ++pos_;
            open_.pop_back();
            // The step stays kAfterValue, since the container just closed is itself a finished
            // value in its parent. For [[1]] the second ']' is handled by the next pass, and the
            // one after that finds open_ empty and finishes.
            if (auto err = object ? events_.EndObject() : events_.EndArray()) return err;
          } else if (AtEnd()) {
            return Fail("unexpected end of input");
          } else {
            return Fail(object ? "expected ',' or '}' after an object member"
                               : "expected ',' or ']' after an array element");
          }
          break;
        }
      }
    }
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  void SkipBlanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
  }

  errors::Error Finish(JsonExtent extent) {
    if (extent == JsonExtent::kFirstValue) return {};
    SkipBlanks();
    if (!AtEnd()) return Fail("text after the JSON value");
    return {};
  }

  errors::Error Fail(std::string_view what) const {
    // Line and column of pos_, the column in characters (UTF-8 lead bytes).
    std::size_t line = 1, column = 1;
    const std::size_t end = pos_ < s_.size() ? pos_ : s_.size();
    for (std::size_t i = 0; i < end; ++i) {
      const auto b = static_cast<unsigned char>(s_[i]);
      if (b == '\n') {
        ++line;
        column = 1;
      } else if ((b & 0xC0) != 0x80) {
        ++column;
      }
    }
    std::string text = "json: line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    text.append(what);
    return errors::Error(errors::Kind::kInvalid, std::move(text));
  }

  errors::Error Scalar() {
    const char c = s_[pos_];
    if (c == '"') {
      if (auto err = ReadString()) return err;
      return events_.String(text_);
    }
    if (c == '-' || IsDigit(c)) return ReadNumber();
    // Only the prefix is compared. In "truex" the literal is reported first, and the x is left for
    // the next step to refuse, unless kFirstValue ends the reading there.
    for (const std::string_view literal : {"true", "false", "null"}) {
      if (s_.substr(pos_).starts_with(literal)) {
        pos_ += literal.size();
        if (literal == "null") return events_.Null();
        return events_.Bool(literal == "true");
      }
    }
    return Fail("invalid value");
  }

  errors::Error ReadNumber() {
    const std::size_t start = pos_;
    if (Peek('-')) ++pos_;
    // A leading zero stands alone as the integer part: "01" is reported as the number 0, and the 1
    // then fails as unexpected text after a value.
    if (Peek('0')) {
      ++pos_;
    } else if (!AtEnd() && IsDigit(s_[pos_])) {
      while (!AtEnd() && IsDigit(s_[pos_])) ++pos_;
    } else {
      // Goes back over a minus sign so that the error points at the start of the number.
      pos_ = start;
      return Fail("invalid number");
    }
    if (Peek('.')) {
      ++pos_;
      if (AtEnd() || !IsDigit(s_[pos_])) return Fail("invalid number: no digit after the decimal point");
      while (!AtEnd() && IsDigit(s_[pos_])) ++pos_;
    }
    if (Peek('e') || Peek('E')) {
      ++pos_;
      if (Peek('+') || Peek('-')) ++pos_;
      if (AtEnd() || !IsDigit(s_[pos_])) return Fail("invalid number: no digit in the exponent");
      while (!AtEnd() && IsDigit(s_[pos_])) ++pos_;
    }
    // The handler gets a view into the input, not a copy, so it stays valid just as long as the
    // caller's text does.
    return events_.Number(s_.substr(start, pos_ - start));
  }

  // Four hex digits at s_[at] as a code unit; -1 when they are not there.
  long Hex4At(std::size_t at) const {
    // The first test keeps the unsigned subtraction in the second from wrapping when at lies
    // beyond the end.
    if (at > s_.size() || s_.size() - at < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = HexDigit(s_[at + i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }
  long ReadHex4() {
    const long v = Hex4At(pos_);
    // On failure pos_ stays at the first of the four places, and the caller's error points there.
    if (v >= 0) pos_ += 4;
    return v;
  }

  // The code point of the \u escape of a surrogate whose four digits were
  // just read as unit; pos_ moves past a second half that pairs with it.
  errors::Result<std::uint32_t> Surrogate(std::uint32_t unit) {
    const bool high = unit <= 0xDBFF;
    // Looks ahead without moving pos_. A low surrogate that comes first can't begin a pair, so it
    // goes straight to the unpaired case.
    const long low = high && s_.substr(pos_).starts_with("\\u") ? Hex4At(pos_ + 2) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      pos_ += 6;
      return {0x10000 + ((unit - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00), {}};
    }
    if (replace_) return {kReplacement, {}};
    // The strict reader reports where the pair should have ended.
    if (high && s_.substr(pos_).starts_with("\\u")) pos_ += low < 0 ? 2 : 6;
    return {0, Fail("unpaired surrogate in a string")};
  }

  // The string at pos_ (at its opening quote) into text_.
  errors::Error ReadString() {
    // Clearing first also makes text_ usable again after a handler has moved from it.
    text_.clear();
    ++pos_;
    for (;;) {
      // Plain ASCII is gathered into a run and appended in one go; the loop stops at a quote, a
      // backslash, a control character or a non-ASCII byte, which are handled below.
      const std::size_t run = pos_;
      while (pos_ < s_.size()) {
        const auto b = static_cast<unsigned char>(s_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++pos_;
      }
      text_.append(s_, run, pos_ - run);
      if (AtEnd()) return Fail("unexpected end of input in a string");
      const auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return {};
      }
      if (b < 0x20) return Fail("control character in a string");
      if (b >= 0x80) {
        const std::size_t n = Utf8Length(s_, pos_);
        if (n == 0) {
          if (!replace_) return Fail("invalid UTF-8 in a string");
          unicode::AppendUtf8(text_, kReplacement);
          // Moves on by one byte only, so whatever follows a broken sequence is examined afresh
          // and a closing quote right after it still ends the string.
          ++pos_;
          continue;
        }
        text_.append(s_, pos_, n);
        pos_ += n;
        continue;
      }
      ++pos_;  // the backslash
      if (AtEnd()) return Fail("unexpected end of input in a string");
      const char e = s_[pos_++];
      switch (e) {
        case '"': text_.push_back('"'); break;
        case '\\': text_.push_back('\\'); break;
        case '/': text_.push_back('/'); break;
        case 'b': text_.push_back('\b'); break;
        case 'f': text_.push_back('\f'); break;
        case 'n': text_.push_back('\n'); break;
        case 'r': text_.push_back('\r'); break;
        case 't': text_.push_back('\t'); break;
        case 'u': {
          const long unit = ReadHex4();
          if (unit < 0) return Fail("invalid \\u escape in a string");
          std::uint32_t cp = static_cast<std::uint32_t>(unit);
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            auto [paired, err] = Surrogate(cp);
            if (err) return err;
            cp = paired;
          }
          unicode::AppendUtf8(text_, cp);
          break;
        }
        default:
          // Steps back onto the character after the backslash, which was already consumed, so the
          // error points at it.
          --pos_;
          return Fail("invalid escape in a string");
      }
    }
  }

  static constexpr std::uint32_t kReplacement = 0xFFFD;

  std::string_view s_;
  JsonEvents& events_;
  const bool replace_;  // JsonUnicode::kReplace
  std::size_t pos_ = 0;
  // Holds one entry per unclosed container, innermost last. Empty containers are never pushed, and
  // an empty stack after a value means the outermost value is complete.
  std::vector<char> open_;  // '{' or '[' for every container open
  std::string text_;        // the last string read
};

}  // namespace

errors::Error ReadJson(std::string_view text, JsonEvents& events, JsonExtent extent, JsonUnicode unicode) {
  return Reader(text, events, unicode).Run(extent);
}

Value JsonNumber(std::string_view text) {
  // The spelling decides, not the value: 1.0 and 1e3 become doubles although they are whole.
  const bool whole = text.find_first_of(".eE") == std::string_view::npos;
  if (whole) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.starts_with('-')) {
      std::int64_t v = 0;
      if (auto [end, ec] = std::from_chars(first, last, v); ec == std::errc() && end == last) return Value(v);
    } else {
      std::uint64_t v = 0;
      // from_chars reports a range error for a number that does not fit, which then falls through
      // to the double: 18446744073709551615 stays an unsigned integer, while 18446744073709551616
      // becomes a double.
      if (auto [end, ec] = std::from_chars(first, last, v); ec == std::errc() && end == last) return Value(v);
    }
  }
  // strtod gives +-HUGE_VAL (infinite) beyond the range and 0 below it.
  const std::string copy(text);
  // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
  return Value(std::strtod(copy.c_str(), nullptr));
}

}  // namespace reflect
