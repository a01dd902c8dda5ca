// The data a template works on: a JSON value that keeps the order of its
// members (nlohmann::ordered_json), and the conversion of what a record with
// a field table can hold into it: texts, numbers, truth values, lists, nested
// records and string-keyed maps (members in field or key order), absent
// pointers (null).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/reflect/fields.h"
#include "platform/textfmt/textfmt.h"

namespace texttemplate {

using Value = nlohmann::ordered_json;

// The member called name of an object; nullptr for any other value or name.
const Value* Field(const Value& v, std::string_view name);

// A short name of the held kind for messages: "string", "int", "list", "record", ...
std::string_view KindName(const Value& v);

// Plain form, as a field action inserts it: texts unchanged, numbers in
// decimal, lists as [a b], records as {a b}, null as <nil>.
void TextFormat(std::string& out, const textfmt::Spec& spec, const Value& v);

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
    Value record = Value::object();
    reflect::ForEachMember(v, [&](const auto& field, const auto& member) {
      record[std::string(field.name)] = ToValue(member);
    });
    return record;
  } else if constexpr (detail::IsStringKeyMap<U>::value) {
    Value record = Value::object();
    for (const auto& [key, element] : v) record[key] = ToValue(element);
    return record;
  } else if constexpr (reflect::IsVector<U>::value) {
    Value list = Value::array();
    for (const auto& element : v) list.push_back(ToValue(element));
    return list;
  } else if constexpr (detail::IsOptional<U>::value) {
    return v.has_value() ? ToValue(*v) : Value();
  } else if constexpr (requires { v.get(); typename U::element_type; }) {
    return v ? ToValue(*v) : Value();
  } else {
    static_assert(sizeof(U) == 0, "texttemplate: no Value form for this type");
  }
}

}  // namespace texttemplate
