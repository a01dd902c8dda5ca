// tablemates --check-config FILE: a configuration document decoded as a
// running worker would decode it on a change, before it is published.
#pragma once

#include <string_view>

namespace tablemates {

// Reads file ("-": standard input), one namespace's published content, and
// decodes it under the start's client settings and TABLEMATES_MAX_NAMESPACE_BYTES.
// Prints the configuration as the worker prints it (secrets masked) and
// gives 0, or says on standard error why it does not decode and gives 1.
int CheckConfig(std::string_view file);

}  // namespace tablemates
