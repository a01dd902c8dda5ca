// The data a template works on: a small value type that holds what a record
// with a field table can hold (texts, numbers, truth values, lists, nested
// records, absent pointers), and the conversion of such a record into it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/reflect/fields.h"
#include "platform/textfmt/textfmt.h"

namespace texttemplate {

class Value {
 public:
  using List = std::vector<Value>;
  // Fields in declaration order (map entries in key order), looked up by name.
  using Fields = std::vector<std::pair<std::string, Value>>;

  Value() = default;  // the absent value
  Value(bool v) : v_(v) {}
  Value(int v) : v_(std::int64_t{v}) {}
  Value(std::int64_t v) : v_(v) {}
  Value(std::uint64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(List v) : v_(std::move(v)) {}

  static Value Record(Fields fields) {
    Value v;
    v.v_ = RecordFields{std::move(fields)};
    return v;
  }

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* AsInt() const { return std::get_if<std::int64_t>(&v_); }
  const std::uint64_t* AsUint() const { return std::get_if<std::uint64_t>(&v_); }
  const double* AsFloat() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const List* AsList() const { return std::get_if<List>(&v_); }
  const Fields* AsFields() const {
    const auto* r = std::get_if<RecordFields>(&v_);
    return r ? &r->fields : nullptr;
  }

  // The field called name of a record; nullptr when this is no record or it
  // has no such field.
  const Value* Field(std::string_view name) const;

  // A short name of the held kind for messages: "string", "int", "list", ...
  std::string_view KindName() const;

 private:
  struct RecordFields {
    Fields fields;
  };
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, List,
               RecordFields>
      v_;
};

// Plain form, as a field action inserts it: texts unchanged, numbers in
// decimal, lists as [a b], records as {a b}, the absent value as <nil>.
void TextFormat(std::string& out, const textfmt::Spec& spec, const Value& v);

template <class T>
Value ToValue(const T& v);

namespace detail {

template <class T>
struct IsStringKeyMap : std::false_type {};
template <class V, class C, class A>
struct IsStringKeyMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};

}  // namespace detail

template <class T>
Value ToValue(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Value>) {
    return v;
  } else if constexpr (std::is_same_v<U, bool>) {
    return Value(v);
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    return Value(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<U>) {
    return Value(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    return Value(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return Value(std::string(std::string_view(v)));
  } else if constexpr (reflect::Described<U>) {
    Value::Fields fields;
    reflect::ForEachMember(v, [&](const auto& field, const auto& member) {
      fields.emplace_back(std::string(field.name), ToValue(member));
    });
    return Value::Record(std::move(fields));
  } else if constexpr (detail::IsStringKeyMap<U>::value) {
    Value::Fields fields;
    for (const auto& [key, element] : v) fields.emplace_back(key, ToValue(element));
    return Value::Record(std::move(fields));
  } else if constexpr (reflect::IsVector<U>::value) {
    Value::List list;
    list.reserve(v.size());
    for (const auto& element : v) list.push_back(ToValue(element));
    return Value(std::move(list));
  } else if constexpr (detail::IsOptional<U>::value) {
    return v.has_value() ? ToValue(*v) : Value();
  } else if constexpr (requires { v.get(); typename U::element_type; }) {
    return v ? ToValue(*v) : Value();
  } else {
    static_assert(sizeof(U) == 0, "texttemplate: no Value form for this type");
  }
}

}  // namespace texttemplate
