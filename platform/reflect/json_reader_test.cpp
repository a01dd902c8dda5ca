/*
 * Checks the JSON reader through the events it sends and the errors it returns, then the
 * conversion of number text to values. Most tests are tables: a row's text goes through TraceOf,
 * which runs ReadJson with a fresh Trace handler and hands back the events as one string to
 * compare. An error travels beside the trace, through the caller's pointer, so a row can check
 * either. The last test calls JsonNumber directly, since the reader passes numbers to its handler
 * as text.
 */
#include "platform/reflect/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using reflect::Value;

// Writes the events as a compact trace: { } [ ] k:<key> s:<text> n:<number> null true false.
class Trace final : public reflect::JsonEvents {
 public:
  errors::Error Null() override { return Put("null"); }
  errors::Error Bool(bool v) override { return Put(v ? "true" : "false"); }
  errors::Error Number(std::string_view number) override { return Put("n:" + std::string(number)); }
  errors::Error String(std::string& value) override { return Put("s:" + value); }
  errors::Error Key(std::string& key) override { return Put("k:" + key); }
  errors::Error StartObject() override { return Put("{"); }
  errors::Error EndObject() override { return Put("}"); }
  errors::Error StartArray() override { return Put("["); }
  errors::Error EndArray() override { return Put("]"); }

  std::string text;
  int stop_after = -1;  // >= 0: the event after this many fails

 private:
  // The count is tested before anything is written, so the refused event leaves no mark in text.
  // The default of -1 only moves further from zero and so does not stop a run.
  errors::Error Put(const std::string& event) {
    if (stop_after == 0) return errors::Error(errors::Kind::kState, "stopped by the handler");
    --stop_after;
    if (!text.empty()) text.push_back(' ');
    text.append(event);
    return {};
  }
};

// Without err, an error from the reader fails the running test; with err, the caller has to check
// it. The trace is returned in both cases, and after an error it holds the events accepted up to
// then.
std::string TraceOf(std::string_view json, errors::Error* err = nullptr,
                    reflect::JsonExtent extent = reflect::JsonExtent::kWhole,
                    reflect::JsonUnicode unicode = reflect::JsonUnicode::kStrict) {
  Trace t;
  errors::Error e = reflect::ReadJson(json, t, extent, unicode);
  if (err != nullptr) *err = e;
  else EXPECT_FALSE(e) << json << ": " << e.Text();
  return t.text;
}

TEST(ReadJson, ReportsValidDocumentsAsEventsWithNumbersAsWritten) {
  struct Case {
    const char* json;
    const char* trace;
  };
  // Number rows use text that a conversion would change: 1e400 is beyond a double, and
  // 184467440737095516160 is ten times 2^64. The row with k twice shows that the reader reports
  // repeated keys and leaves the choice between them to its handler.
  const Case cases[] = {
      {R"({"playUsers":"a,b","n":1e400})", "{ k:playUsers s:a,b k:n n:1e400 }"},
      {R"( [ -0 , 0.5e-3 , 12E+2 , 184467440737095516160 ] )", "[ n:-0 n:0.5e-3 n:12E+2 n:184467440737095516160 ]"},
      {R"({"a":{},"b":[],"c":[{}, [null, true, false]]})", "{ k:a { } k:b [ ] k:c [ { } [ null true false ] ] }"},
      {R"("\"\\\/\b\f\n\r\t")", "s:\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u4e2d\ud83d\ude00")", "s:\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"", "s:\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBF{}", "{ }"},  // a byte-order mark first
      {"\t\r\n 7 \n", "n:7"},
      {R"({"k":1,"k":2})", "{ k:k n:1 k:k n:2 }"},
  };
  for (const Case& c : cases) EXPECT_EQ(TraceOf(c.json), c.trace) << c.json;

  // Kept out of the table because its const char* trace would end at the NUL. The explicit length
  // of 5 covers s, the colon, a, NUL and b.
  std::string nul = TraceOf(R"("a\u0000b")");
  EXPECT_EQ(nul, std::string("s:a\0b", 5));
}

TEST(ReadJson, SyntaxErrorsNameLineAndColumnAndNeverQuoteTheText) {
  struct Case {
    // A std::string rather than a const char*, because the last row holds a NUL as its ninth byte,
    // which must reach the reader and be refused there.
    std::string json;
    const char* error;
  };
  const Case cases[] = {
      {"", "json: line 1, column 1: unexpected end of input"},
      {"  \n ", "json: line 2, column 2: unexpected end of input"},
      {"{\"password\": hunter2}", "json: line 1, column 14: invalid value"},
      {"{\"a\":1,\n \"b\": tru}", "json: line 2, column 7: invalid value"},
      {"{\"é\": x}", "json: line 1, column 7: invalid value"},  // columns count characters
      {"{\"a\" 1}", "json: line 1, column 6: expected ':' after a key"},
      {"{a: 1}", "json: line 1, column 2: expected a key in double quotes"},
      {"{\"a\": 1,}", "json: line 1, column 9: expected a key in double quotes"},
      {"[1 2]", "json: line 1, column 4: expected ',' or ']' after an array element"},
      {"{\"a\": 1 \"b\": 2}", "json: line 1, column 9: expected ',' or '}' after an object member"},
      {"[1,", "json: line 1, column 4: unexpected end of input"},
      {"{\"a\": 1} x", "json: line 1, column 10: text after the JSON value"},
      {"01", "json: line 1, column 2: text after the JSON value"},
      {"-", "json: line 1, column 1: invalid number"},
      {"1.", "json: line 1, column 3: invalid number: no digit after the decimal point"},
      {"1e+", "json: line 1, column 4: invalid number: no digit in the exponent"},
      {"+1", "json: line 1, column 1: invalid value"},
      {"\"secret", "json: line 1, column 8: unexpected end of input in a string"},
      {"\"se\x01" "cret\"", "json: line 1, column 4: control character in a string"},
      {"\"se\\qcret\"", "json: line 1, column 5: invalid escape in a string"},
      {"\"\\u12G4\"", "json: line 1, column 4: invalid \\u escape in a string"},
      {"\"\\ud83d\"", "json: line 1, column 8: unpaired surrogate in a string"},
      {"\"\\ude00\"", "json: line 1, column 8: unpaired surrogate in a string"},
      {"\"\xC0\x80\"", "json: line 1, column 2: invalid UTF-8 in a string"},          // overlong
      {"\"\xED\xA0\x80\"", "json: line 1, column 2: invalid UTF-8 in a string"},      // a surrogate
      {"\"\xF4\x90\x80\x80\"", "json: line 1, column 2: invalid UTF-8 in a string"},  // beyond U+10FFFF
      {"\"\xE4\xB8\"", "json: line 1, column 2: invalid UTF-8 in a string"},          // cut short
      {std::string("{\"a\": 1}\0", 9), "json: line 1, column 9: text after the JSON value"},
  };
  for (const Case& c : cases) {
    errors::Error err;
    // Passing err keeps TraceOf from failing the test on the error that each row expects.
    TraceOf(c.json, &err);
    EXPECT_EQ(err.Text(), c.error) << c.json;
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
  }
}

TEST(ReadJson, ReplacementTurnsWhatIsNotUnicodeIntoReplacementCharacters) {
  constexpr auto kReplace = reflect::JsonUnicode::kReplace;
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string json;
    std::string trace;
  };
  const Case cases[] = {
      {R"("E\u00e9,\ud800Z")", "s:E\xC3\xA9," + R + "Z"},
      {R"("\udc00")", "s:" + R},
      {R"("\ud800\u0041")", "s:" + R + "A"},                      // the escape after it is read as usual
      {R"("\ud800\n")", "s:" + R + "\n"},
      {R"("\ud800\ud800\udc00")", "s:" + R + "\xF0\x90\x80\x80"},  // the second high half pairs
      {R"("\ude00\ud83d")", "s:" + R + R},                         // halves in the wrong order
      {R"("\ud83d\ude00")", "s:\xF0\x9F\x98\x80"},                  // a pair stays a pair
      {"\"\xFF\"", "s:" + R},
      {"\"\x80\"", "s:" + R},                                       // a lone continuation byte
      {"\"\xC0\x80\"", "s:" + R + R},                                // overlong: one per byte
      {"\"\xED\xA0\x80\"", "s:" + R + R + R},                         // an encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "s:" + R + R + R + R},                  // beyond U+10FFFF
      {"\"\xE4\xB8\"", "s:" + R + R},                                // cut short by the quote
      {"\"a\xC3\xA9\xFF\xE4\xB8\xAD" "b\"", "s:a\xC3\xA9" + R + "\xE4\xB8\xAD" "b"},
      {"{\"\xFF\":\"\\udfff\"}", "{ k:" + R + " s:" + R + " }"},     // keys too
  };
  for (const Case& c : cases) {
    errors::Error err;
    EXPECT_EQ(TraceOf(c.json, &err, reflect::JsonExtent::kWhole, kReplace), c.trace) << c.json;
    EXPECT_FALSE(err) << c.json << ": " << err.Text();
    // A row whose trace has no replacement character is valid Unicode and would pass in strict
    // mode too. The other rows are read again with the strict default, which must refuse them.
    if (c.trace.find(R) == std::string::npos) continue;
    TraceOf(c.json, &err);
    EXPECT_TRUE(err) << c.json << " is refused without replacement";
  }

  // What is not JSON stays an error.
  const Case errors[] = {
      {"\"\\ud800\\u12G4\"", "json: line 1, column 10: invalid \\u escape in a string"},
      {"\"\xFF\x01\"", "json: line 1, column 3: control character in a string"},
      {"\"\xE4\xB8", "json: line 1, column 3: unexpected end of input in a string"},
      {"[\xFF]", "json: line 1, column 2: invalid value"},
  };
  // In these rows the trace field holds the expected error text. Columns still count characters of
  // the input, not replacements: the cut-short E4 B8 takes one column, so the end of input is at
  // column 3.
  for (const Case& c : errors) {
    errors::Error err;
    TraceOf(c.json, &err, reflect::JsonExtent::kWhole, kReplace);
    EXPECT_EQ(err.Text(), c.trace) << c.json;
  }
}

TEST(ReadJson, FirstValueOnlyAndHandlerErrors) {
  errors::Error err;
  // The same text is read with both extents: kFirstValue stops after the closing brace and leaves
  // the rest unread as JSON, while kWhole must refuse it.
  EXPECT_EQ(TraceOf(R"({"a": 1} trailing)", &err, reflect::JsonExtent::kFirstValue), "{ k:a n:1 }");
  EXPECT_FALSE(err) << err.Text();
  TraceOf(R"({"a": 1} trailing)", &err, reflect::JsonExtent::kWhole);
  EXPECT_TRUE(err);

  Trace t;
  // Two events pass, the opening brace and the key a; the third, the start of the array, is
  // refused. The reader must then stop and return the handler's error unchanged, with no position
  // put in front.
  t.stop_after = 2;
  errors::Error stopped = reflect::ReadJson(R"({"a": [1, 2]})", t);
  EXPECT_EQ(stopped, errors::Error(errors::Kind::kState, "stopped by the handler"));
  EXPECT_EQ(t.text, "{ k:a");
}

TEST(JsonNumber, IntegersWhenTheyFitElseDoubles) {
  struct Case {
    const char* text;
    Value want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The rows sit on both sides of each limit: 18446744073709551615 is the largest uint64_t, and
  // one more becomes a double. Negative whole numbers are wanted as int64_t down to its minimum. A
  // fraction or an exponent gives a double even when the result is whole, as 1E2 does. Out of
  // double range, large numbers become infinities and 1e-400 becomes zero.
  const Case cases[] = {
      {"0", Value(std::uint64_t{0})},
      {"42", Value(std::uint64_t{42})},
      {"-1", Value(std::int64_t{-1})},
      {"-0", Value(std::int64_t{0})},
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615u})},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"1.5", Value(1.5)},
      {"1E2", Value(100.0)},
      {"1e400", Value(inf)},
      {"-1e400", Value(-inf)},
      {"1e-400", Value(0.0)},
  };
  for (const Case& c : cases) {
    const Value got = reflect::JsonNumber(c.text);
    EXPECT_EQ(got, c.want) << c.text << " gave " << got.Describe();
  }
}

}  // namespace
