// Readers that turn YAML and JSON texts into generic values.
//
// YAML plain scalars are resolved as YAML 1.2's core schema does: 8080 is a
// number, "8080" (quoted) is text, true/false are flags, ~/null/empty are
// null; anything tagged !!str or written quoted or as a block stays text.
// A scalar with an explicit core tag (!!int, !!float, !!bool, !!null) must
// resolve to that type, a key must not repeat in its mapping, and a quoted
// scalar must be closed: each is an error that names the line, never the
// text of a value. A text holds at most one document: a second one is an
// error naming its line. Merge keys ("<<: *base", "<<: [*a, *b]") are
// expanded, the mapping's own keys first (yaml_walk.h).
//
// Both readers refuse documents nested deeper than their depth limit or
// holding more than kMaxNodes values, so that hostile content gives an error
// rather than a crash. yaml-cpp takes over a hundred bytes of memory per byte
// of input before any of that can act, so a YAML text is refused before it
// gets there when it is longer than the caller's limit or, by a scan of the
// raw text (yaml_nesting.h), nested deeper than kMaxYamlDepth. Aliases can
// make a small text expand to a huge tree: what they make is charged against
// a budget of kAliasBudgetPerByte bytes per byte of the caller's limit, and a
// document over it is refused.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/reflect/value.h"

namespace reflect {

inline constexpr int kMaxDepth = 512;  // JSON
// Below yaml-cpp's own depth guard (500 levels, reported as "bad file").
inline constexpr int kMaxYamlDepth = 256;
inline constexpr std::size_t kMaxNodes = std::size_t{1} << 20;
// A configuration document fits in far less.
inline constexpr std::size_t kMaxYamlBytes = std::size_t{256} << 10;
// The values aliases make, in bytes, per byte of the length limit.
inline constexpr std::size_t kAliasBudgetPerByte = 4;

// The alias budget of a YAML text under the length limit max_bytes.
std::size_t AliasBudget(std::size_t max_bytes);

// The document of text; a text without one (empty, blanks and comments)
// gives null. A text longer than max_bytes is refused unread.
errors::Result<Value> ParseYaml(std::string_view text, std::size_t max_bytes = kMaxYamlBytes);

// The one JSON value that text holds; anything but blanks after it is an error.
errors::Result<Value> ParseJson(std::string_view text);

// The first JSON value of text; what follows it is not read.
errors::Result<Value> ParseFirstJson(std::string_view text);

}  // namespace reflect
