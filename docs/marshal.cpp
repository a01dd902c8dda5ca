#include <cmath>

#include "docs/docs.h"

namespace docs {
namespace {

// JSON has no NaN or infinity (the library would write them as null).
bool AllFinite(const texttemplate::Value& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (!v.is_structured()) return true;
  for (const auto& element : v) {
    if (!AllFinite(element)) return false;
  }
  return true;
}

}  // namespace

errors::Result<std::string> Marshal(const texttemplate::Value& v) {
  if (!AllFinite(v)) return {"", {}};
  try {
    return {v.dump(), {}};
  } catch (const nlohmann::json::exception&) {  // invalid UTF-8 in a text
    return {"", {}};
  }
}

}  // namespace docs
