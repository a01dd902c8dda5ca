#include "platform/texttemplate/value.h"

namespace texttemplate {

const Value* Field(const Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

std::string_view KindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "nil";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer: return "int";
    case Value::value_t::number_unsigned: return "uint";
    case Value::value_t::number_float: return "float64";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "list";
    case Value::value_t::object: return "record";
    default: return "other";
  }
}

void TextFormat(std::string& out, const textfmt::Spec& spec, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return textfmt::FormatNil(out, spec);
    case Value::value_t::boolean: return textfmt::FormatBool(out, spec, v.get<bool>());
    case Value::value_t::number_integer: return textfmt::FormatInt(out, spec, v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return textfmt::FormatUint(out, spec, v.get<std::uint64_t>());
    case Value::value_t::number_float: return textfmt::FormatFloat(out, spec, v.get<double>());
    case Value::value_t::string: return textfmt::FormatString(out, spec, v.get_ref<const std::string&>());
    case Value::value_t::array:
    case Value::value_t::object: {
      // A record shows its members' values only.
      out.push_back(v.is_array() ? '[' : '{');
      bool first = true;
      for (const Value& element : v) {
        if (!first) out.push_back(' ');
        first = false;
        TextFormat(out, spec, element);
      }
      out.push_back(v.is_array() ? ']' : '}');
      return;
    }
    default: return;
  }
}

}  // namespace texttemplate
