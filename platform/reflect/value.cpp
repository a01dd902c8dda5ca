/*
 * Classifies, searches, prints and compares document values, in each case going by the type tag
 * that type() takes from the variant. The typed accessors throw on a wrong type, so each is called
 * only after the tag has been checked.
 */
#include "platform/reflect/value.h"

#include <cstdio>

namespace reflect {

// Whole numbers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992. Null, text
// and the other types give 0.
double Value::NumberAsDouble() const {
  switch (type()) {
    case Type::kInt: return static_cast<double>(AsInt());
    case Type::kUint: return static_cast<double>(AsUint());
    case Type::kFloat: return AsFloat();
    default: return 0;
  }
}

// Scans in document order, so the first of duplicate keys wins. A number key 1 does not match "1".
const Value* Value::Find(std::string_view key) const {
  if (type() != Type::kMap) return nullptr;
  for (const MapEntry& e : AsMap()) {
    if (e.key.type() == Type::kString && e.key.AsString() == key) return &e.value;
  }
  return nullptr;
}

std::string_view Value::TypeName() const {
  switch (type()) {
    case Type::kNull: return "null";
    case Type::kBool: return "flag";
    case Type::kInt:
    case Type::kUint:
    case Type::kFloat: return "number";
    case Type::kString: return "text";
    case Type::kList: return "list";
    case Type::kMap: return "map";
  }
  return "value";
}

std::string Value::Describe() const {
  switch (type()) {
    case Type::kNull: return "null";
    case Type::kBool: return AsBool() ? "flag true" : "flag false";
    case Type::kInt: return "number " + std::to_string(AsInt());
    case Type::kUint: return "number " + std::to_string(AsUint());
    case Type::kFloat: {
      char buf[64];
      // %g keeps six significant digits: 1234567.0 prints as "number 1.23457e+06".
      std::snprintf(buf, sizeof buf, "number %g", AsFloat());
      return buf;
    }
    case Type::kString: {
      std::string out = "text \"";
      // Long texts are cut: the point is to recognise the value, not to copy it.
      const std::string& s = AsString();
      out.append(s, 0, 64);
      if (s.size() > 64) out.append("...");
      out.push_back('"');
      return out;
    }
    case Type::kList: return "list of " + std::to_string(AsList().size());
    case Type::kMap: return "map of " + std::to_string(AsMap().size());
  }
  return "value";
}

// The variant compares the type first, so a signed 1 differs from an unsigned 1. Maps must also
// agree in entry order.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }
bool operator==(const MapEntry& a, const MapEntry& b) { return a.key == b.key && a.value == b.value; }

}  // namespace reflect
