// A JSON reader that reports what it reads as events, without building a
// document.
//
// The whole text is checked against the JSON grammar (RFC 8259, UTF-8
// included, unless the caller asks for replacement: see JsonUnicode), but numbers are handed on as they are written: a number beyond
// every numeric type is valid JSON and becomes an error only where someone
// wants its value, so a key that nobody reads may hold any valid value.
// (The packaged readers refuse such a number before any key is matched.)
//
// A syntax error names the line and column (both from 1; columns count
// characters) and never quotes the text, which may hold secrets.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/reflect/value.h"

namespace reflect {

// What the reader found, in document order. An event that returns an error
// stops the reading, and ReadJson returns that error unchanged.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual errors::Error Null() = 0;
  virtual errors::Error Bool(bool v) = 0;
  // The number as written; it follows the JSON number grammar.
  virtual errors::Error Number(std::string_view text) = 0;
  // Unescaped UTF-8; the callee may move from it.
  virtual errors::Error String(std::string& text) = 0;
  virtual errors::Error Key(std::string& text) = 0;
  virtual errors::Error StartObject() = 0;
  virtual errors::Error EndObject() = 0;
  virtual errors::Error StartArray() = 0;
  virtual errors::Error EndArray() = 0;
};

enum class JsonExtent {
  kWhole,       // one value; anything but blanks after it is an error
  kFirstValue,  // the first value; what follows it is not read
};

// What a string holding text that is not clean Unicode gives.
enum class JsonUnicode {
  kStrict,   // bytes that are not UTF-8 and unpaired surrogate escapes are errors
  kReplace,  // each becomes U+FFFD, as Go's encoding/json reads them: one for every
             // byte that does not start a well-formed sequence (so "\xE4\xB8" gives
             // two), one for every \uD800-\uDFFF escape that is not the first half
             // of a pair directly followed by its second (the text after it is read
             // as usual)
};

// Reads text (a leading UTF-8 byte-order mark is skipped) and reports it to events.
errors::Error ReadJson(std::string_view text, JsonEvents& events, JsonExtent extent = JsonExtent::kWhole,
                       JsonUnicode unicode = JsonUnicode::kStrict);

// The value of a JSON number's text: a signed integer when it is negative and
// fits, an unsigned one when it is not negative and fits, else a double (which
// is infinite for a number beyond the double range).
Value JsonNumber(std::string_view text);

}  // namespace reflect
