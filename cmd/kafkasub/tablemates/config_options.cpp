/*
 * Leaves the parsing to PositiveInteger; reflect::kMaxYamlBytes is only the fallback, so a larger
 * value is accepted when set.
 */
#include "cmd/kafkasub/tablemates/config_options.h"

#include "cmd/kafkasub/tablemates/env_value.h"
#include "platform/reflect/documents.h"

namespace tablemates {

errors::Result<std::size_t> MaxNamespaceBytes(const char* max_namespace_bytes) {
  return PositiveInteger(kMaxNamespaceBytesVariable, max_namespace_bytes, reflect::kMaxYamlBytes);
}

}  // namespace tablemates
