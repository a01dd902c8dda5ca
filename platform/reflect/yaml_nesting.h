// How deep a YAML text nests, found from the raw text before any parser
// sees it: yaml-cpp builds its whole token stream first, at over a hundred
// bytes of memory per byte of input, and its own depth guard only acts after
// that.
//
// The scan follows the structure the way a YAML reader does, closely enough
// to bound it: flow collections ("[", "{") count wherever they open outside
// quoted text, comments and block scalars; block collections count by their
// indentation, a sequence ("- ") written at the indentation of its mapping's
// key as a level of its own, and compact forms ("- - x") as one level per
// indicator. A level is the number of collections around a node, the top
// node being at level 0, as the value builder counts it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace reflect {

// Where a node of text sits (1-based, the column in bytes, as yaml-cpp counts).
struct TextPlace {
  std::size_t line = 0;
  std::size_t column = 0;
};

// The first node of text that sits deeper than max_level levels; nullopt
// when there is none.
std::optional<TextPlace> FindNestedDeeper(std::string_view text, int max_level);

}  // namespace reflect
