#include "platform/texttemplate/value.h"

namespace texttemplate {

const Value* Value::Field(std::string_view name) const {
  const Fields* fields = AsFields();
  if (fields == nullptr) return nullptr;
  for (const auto& [key, value] : *fields) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string_view Value::KindName() const {
  return std::visit(
      [](const auto& held) -> std::string_view {
        using H = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<H, std::monostate>) return "nil";
        else if constexpr (std::is_same_v<H, bool>) return "bool";
        else if constexpr (std::is_same_v<H, std::int64_t>) return "int";
        else if constexpr (std::is_same_v<H, std::uint64_t>) return "uint";
        else if constexpr (std::is_same_v<H, double>) return "float64";
        else if constexpr (std::is_same_v<H, std::string>) return "string";
        else if constexpr (std::is_same_v<H, List>) return "list";
        else return "record";
      },
      v_);
}

void TextFormat(std::string& out, const textfmt::Spec& spec, const Value& v) {
  if (v.IsNull()) {
    textfmt::FormatNil(out, spec);
  } else if (const bool* b = v.AsBool()) {
    textfmt::FormatBool(out, spec, *b);
  } else if (const std::int64_t* i = v.AsInt()) {
    textfmt::FormatInt(out, spec, *i);
  } else if (const std::uint64_t* u = v.AsUint()) {
    textfmt::FormatUint(out, spec, *u);
  } else if (const double* f = v.AsFloat()) {
    textfmt::FormatFloat(out, spec, *f);
  } else if (const std::string* s = v.AsString()) {
    textfmt::FormatString(out, spec, *s);
  } else if (const Value::List* list = v.AsList()) {
    out.push_back('[');
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out.push_back(' ');
      TextFormat(out, spec, (*list)[i]);
    }
    out.push_back(']');
  } else if (const Value::Fields* fields = v.AsFields()) {
    out.push_back('{');
    for (std::size_t i = 0; i < fields->size(); ++i) {
      if (i > 0) out.push_back(' ');
      TextFormat(out, spec, (*fields)[i].second);
    }
    out.push_back('}');
  }
}

}  // namespace texttemplate
