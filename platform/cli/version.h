// The version of this build, fixed when the program is built.
#pragma once

#include <string>
#include <string_view>

namespace cli {

std::string_view Version();
std::string_view BuildTime();
// The git commit the build was made from; "unknown" outside a git checkout.
std::string_view Revision();

// The worker's version banner: two lines and an empty line.
std::string Banner();

}  // namespace cli
