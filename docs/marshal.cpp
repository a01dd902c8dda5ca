#include <cmath>

#include <nlohmann/json.hpp>

#include "docs/docs.h"

namespace docs {
namespace {

// False when v holds something JSON cannot carry. Fields keep their order.
bool ToJson(const texttemplate::Value& v, nlohmann::ordered_json& out) {
  if (v.IsNull()) {
    out = nullptr;
  } else if (const bool* b = v.AsBool()) {
    out = *b;
  } else if (const std::int64_t* i = v.AsInt()) {
    out = *i;
  } else if (const std::uint64_t* u = v.AsUint()) {
    out = *u;
  } else if (const double* f = v.AsFloat()) {
    if (!std::isfinite(*f)) return false;
    out = *f;
  } else if (const std::string* text = v.AsString()) {
    out = *text;
  } else if (const auto* list = v.AsList()) {
    out = nlohmann::ordered_json::array();
    for (const auto& element : *list) {
      nlohmann::ordered_json j;
      if (!ToJson(element, j)) return false;
      out.push_back(std::move(j));
    }
  } else if (const auto* fields = v.AsFields()) {
    out = nlohmann::ordered_json::object();
    for (const auto& [name, element] : *fields) {
      if (!ToJson(element, out[name])) return false;
    }
  }
  return true;
}

}  // namespace

std::pair<std::string, errors::Error> Marshal(const texttemplate::Value& v) {
  nlohmann::ordered_json j;
  if (!ToJson(v, j)) return {"", {}};
  try {
    return {j.dump(), {}};
  } catch (const nlohmann::json::exception&) {  // invalid UTF-8 in a text
    return {"", {}};
  }
}

}  // namespace docs
