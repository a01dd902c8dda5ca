// A generic document value: what a YAML or JSON reader yields and what the
// map-to-record decoder reads. Null, flag, whole number (signed or
// unsigned), floating-point number, text, list, or map.
//
// A map keeps its entries in document order and its keys are values too, so
// that a YAML mapping such as {1: 10} keeps the number 1 as its key (the
// decoder can then fill a map with integer keys from it).
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace reflect {

class Value;
struct MapEntry;
using List = std::vector<Value>;
using Map = std::vector<MapEntry>;

class Value {
 public:
  enum class Type { kNull, kBool, kInt, kUint, kFloat, kString, kList, kMap };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : v_(v) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I v) {
    if constexpr (std::is_signed_v<I>) v_ = static_cast<std::int64_t>(v);
    else v_ = static_cast<std::uint64_t>(v);
  }
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(List v);
  Value(Map v);

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsNull() const { return type() == Type::kNull; }
  bool IsNumber() const {
    return type() == Type::kInt || type() == Type::kUint || type() == Type::kFloat;
  }

  // Accessors; each is valid only for its own type.
  bool AsBool() const { return std::get<bool>(v_); }
  std::int64_t AsInt() const { return std::get<std::int64_t>(v_); }
  std::uint64_t AsUint() const { return std::get<std::uint64_t>(v_); }
  double AsFloat() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  const List& AsList() const { return std::get<List>(v_); }
  List& AsList() { return std::get<List>(v_); }
  const Map& AsMap() const { return std::get<Map>(v_); }
  Map& AsMap() { return std::get<Map>(v_); }

  // A number as a double (any of the three number types).
  double NumberAsDouble() const;

  // The entry whose key is the text key, or nullptr (maps only).
  const Value* Find(std::string_view key) const;

  // A short name of the type for error texts: "null", "flag", "number",
  // "text", "list", "map".
  std::string_view TypeName() const;
  // A short rendering for error texts: numbers and flags as written, texts
  // quoted, lists and maps by their type name and size.
  std::string Describe() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, List, Map> v_;
};

struct MapEntry {
  Value key;
  Value value;
  friend bool operator==(const MapEntry& a, const MapEntry& b);
};

inline Value::Value(List v) : v_(std::move(v)) {}
inline Value::Value(Map v) : v_(std::move(v)) {}

}  // namespace reflect
