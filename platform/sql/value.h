// Values that travel through the SQL access layer.
//
// A parameter is a sql::Value: NULL, a signed or unsigned 64-bit integer, a
// double, a text, raw bytes or a bool, built implicitly from the matching C++
// value. Parameters are always bound to real placeholders, never spliced into
// the statement text.
//
// A column value of a result row is a sql::Cell: the value's bytes in text
// form, or nullopt for NULL. A cell views the cursor's buffers and stays valid
// until the cursor moves or closes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace sql {

using Bytes = std::vector<std::uint8_t>;

class Value {
 public:
  using Variant = std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string, Bytes, bool>;

  Value() = default;  // NULL
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  template <std::same_as<bool> T>
  Value(T v) : v_(v) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && std::is_signed_v<T>)
  Value(T v) : v_(static_cast<std::int64_t>(v)) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && std::is_unsigned_v<T>)
  Value(T v) : v_(static_cast<std::uint64_t>(v)) {}
  template <std::floating_point T>
  Value(T v) : v_(static_cast<double>(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Bytes v) : v_(std::move(v)) {}
  template <class T>
    requires std::constructible_from<Value, const T&>
  Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  const Variant& variant() const { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Variant v_;
};

// A C++ type that can be bound as a parameter.
template <class T>
concept Bindable = std::constructible_from<Value, const T&>;

// A parameter list from C++ values: sql::Args(7, "x", nullptr).
template <Bindable... A>
std::vector<Value> Args(const A&... args) {
  return std::vector<Value>{Value(args)...};
}

using Cell = std::optional<std::string_view>;

}  // namespace sql
