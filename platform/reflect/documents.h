// Readers that turn YAML and JSON texts into generic values.
//
// YAML plain scalars are resolved as YAML 1.2's core schema does: 8080 is a
// number, "8080" (quoted) is text, true/false are flags, ~/null/empty are
// null; anything tagged !!str or written quoted or as a block stays text.
// Only the first YAML document of a stream is read.
//
// Both readers refuse documents nested deeper than kMaxDepth or holding more
// than kMaxNodes values (YAML aliases can make a small text expand to a huge
// tree), so that hostile content gives an error rather than a crash.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/reflect/value.h"

namespace reflect {

inline constexpr int kMaxDepth = 512;
inline constexpr std::size_t kMaxNodes = std::size_t{1} << 20;

// The first document of text; an empty text gives null.
[[nodiscard]] std::pair<Value, errors::Error> ParseYaml(std::string_view text);

// The one JSON value that text holds; anything but blanks after it is an error.
[[nodiscard]] std::pair<Value, errors::Error> ParseJson(std::string_view text);

// The first JSON value of text; what follows it is not read.
[[nodiscard]] std::pair<Value, errors::Error> ParseFirstJson(std::string_view text);

}  // namespace reflect
