// Whole-number settings of the worker from its environment, read once at start.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"

namespace tablemates {

// The value of the variable name, whose text is value (nullptr when it is
// unset). Unset or empty gives unset; any other text than a positive integer
// is kInvalid: <name>="<text>" is not a positive integer.
errors::Result<std::size_t> PositiveInteger(std::string_view name, const char* value,
                                                                    std::size_t unset);

}  // namespace tablemates
