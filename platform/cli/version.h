// The version of this build, fixed when the program is built.
#pragma once

#include <string>
#include <string_view>

namespace cli {

std::string_view Version();
std::string_view BuildTime();

// The worker's version banner: two lines and an empty line.
std::string Banner();

}  // namespace cli
