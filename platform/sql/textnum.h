// Numbers and truth values read from column text, with the accepted forms
// spelled out: an integer is an optional "+" or "-" and decimal digits only
// (an unsigned one has no sign), within the type's range; a float is what
// std::from_chars reads in general format, with an optional leading "+",
// consuming the whole text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sql {

std::optional<std::int64_t> ParseInt64(std::string_view text);
std::optional<std::uint64_t> ParseUint64(std::string_view text);
std::optional<double> ParseFloat64(std::string_view text);
// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False".
std::optional<bool> ParseBool(std::string_view text);

}  // namespace sql
