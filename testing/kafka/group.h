// Consumer group names for tests: one of its own per consumer that must not
// resume where another left off.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// "<name>-<pid>-<n>": n counts the names this process made.
std::string NewGroupName(std::string_view name);

}  // namespace testsupport
