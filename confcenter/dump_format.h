// The byte layout of the local dump file: one MessagePack map from namespace
// name to a map from key to value, both levels of text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace confcenter {

using DumpContent = std::map<std::string, std::map<std::string, std::string>>;

std::string EncodeDump(const DumpContent& content);

// The content, or nothing when bytes are not a dump. The reader never goes
// below the two levels of the layout, whatever the bytes nest.
std::optional<DumpContent> DecodeDump(std::string_view bytes);

}  // namespace confcenter
