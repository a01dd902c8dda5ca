// Fixed lookup tables, built at process start and never changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace constant {

// Club type to its display name.
extern const std::map<std::int64_t, std::string> ClubTypeName;

}  // namespace constant
