// The value of a YAML document from its events (platform/reflect/yaml_events.h).
//
// Plain scalars resolve as the core schema says (documents.h). An alias is
// the node of its anchor read again, and every value it makes (its text's
// bytes and a value's own size) is charged against the alias budget: a
// document whose aliases make more is refused, however small its text, with
// the place of the alias that went over. A merge key ("<<", plain) takes a
// mapping or a list of mappings, through aliases or written in place: their
// entries join the mapping that holds the key, except where it has a key of
// its own, and an earlier mapping of the list wins over a later one.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/reflect/value.h"
#include "platform/reflect/yaml_events.h"

namespace reflect {

// text is the text the events were read from.
errors::Result<Value> WalkYaml(std::string_view text, const std::vector<YamlEvent>& events, std::size_t alias_budget);

}  // namespace reflect
