// The configuration loading's options from the environment, read once at
// start and handed to config::Init.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/errors/errors.h"

namespace tablemates {

// The longest content of a YAML or JSON namespace that is read, in bytes: a
// positive integer; unset or empty means reflect::kMaxYamlBytes (256 KiB).
inline constexpr char kMaxNamespaceBytesVariable[] = "TABLEMATES_MAX_NAMESPACE_BYTES";

// max_namespace_bytes is the variable's value, nullptr when it is unset. Any
// other text than a positive integer is kInvalid, naming the variable and the text.
errors::Result<std::size_t> MaxNamespaceBytes(const char* max_namespace_bytes);

}  // namespace tablemates
