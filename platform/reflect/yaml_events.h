// A YAML text as yaml-cpp's parser reports it, kept as one flat list of
// events, so that an alias can be read again from its anchor's events
// without any copy of the anchored node (platform/reflect/yaml_walk.h).
//
// A text holds one document: a second one (even an empty one after a
// trailing "---") is an error naming its line. An alias inside the node its
// anchor names (a node that would hold itself) is an error too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace reflect {

// A place in the text as yaml-cpp counts it: from 0, from after a byte-order mark.
struct YamlMark {
  int pos = -1;
  int line = 0;
  int column = 0;
};

struct YamlEvent {
  enum class Kind : std::uint8_t { kNull, kScalar, kAlias, kSequence, kMap, kEnd };
  Kind kind = Kind::kNull;
  YamlMark mark;
  std::string tag;   // kScalar: "?" plain, "!" quoted or block, else the tag in full
  std::string text;  // kScalar
  // kSequence, kMap: the index of the kEnd that closes it; kAlias: the index
  // of the first event of its anchor's node.
  std::size_t link = 0;
};

// The events of the one document of text; none for a text without one.
errors::Result<std::vector<YamlEvent>> ReadYamlEvents(std::string_view text);

// "yaml: line L, column C: what" at a mark.
errors::Error YamlErrorAt(const YamlMark& mark, std::string_view what);

}  // namespace reflect
