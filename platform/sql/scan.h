// Converting column cells into C++ values: what Rows::Scan and Row::Scan do.
//
// Destinations: std::string (NULL is an error), any integer type (the text
// read as a decimal number in the type's range; NULL is an error), float and
// double, bool (see ParseBool), sql::Bytes (NULL gives empty), std::optional
// of any of these (NULL gives nullopt).
#pragma once

#include <concepts>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/errors/errors.h"
#include "platform/sql/textnum.h"
#include "platform/sql/value.h"

namespace sql {
namespace detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

// The type name used in conversion errors. Integers are named by size, so a four-byte int reads
// "int32". bool is tested before the integers because it also counts as an unsigned integral type
// and would come out as "uint8".
template <class T>
constexpr std::string_view TypeLabel() {
  if constexpr (std::same_as<T, std::string>) return "string";
  else if constexpr (std::same_as<T, bool>) return "bool";
  else if constexpr (std::same_as<T, Bytes>) return "bytes";
  else if constexpr (std::floating_point<T>) return sizeof(T) == 4 ? "float32" : "float64";
  else if constexpr (std::signed_integral<T>) {
    if constexpr (sizeof(T) == 1) return "int8";
    else if constexpr (sizeof(T) == 2) return "int16";
    else if constexpr (sizeof(T) == 4) return "int32";
    else return "int64";
  } else {
    if constexpr (sizeof(T) == 1) return "uint8";
    else if constexpr (sizeof(T) == 2) return "uint16";
    else if constexpr (sizeof(T) == 4) return "uint32";
    else return "uint64";
  }
}

// The reason a cell does not fit T, as "converting ..." text; empty when it fits.
errors::Error CannotConvert(const Cell& cell, std::string_view type);

template <class T>
concept Scannable = std::same_as<T, std::string> || std::same_as<T, Bytes> || std::same_as<T, bool> ||
                    std::integral<T> || std::floating_point<T>;

// Converts one cell into a destination that is not optional. Each parsing branch works on a local
// result first, so a failed conversion leaves dest unchanged.
template <Scannable T>
errors::Error Convert(const Cell& cell, T& dest) {
  // Bytes comes first because it is the one type here that accepts NULL; the other branches share
  // the NULL check below.
  if constexpr (std::same_as<T, Bytes>) {
    if (cell) dest.assign(cell->begin(), cell->end());
    else dest.clear();
    return {};
  } else {
    if (!cell) return CannotConvert(cell, TypeLabel<T>());
    if constexpr (std::same_as<T, std::string>) {
      dest.assign(*cell);
      // The text has been copied, so dest does not depend on the cursor's buffers.
      return {};
    } else if constexpr (std::same_as<T, bool>) {
      auto v = ParseBool(*cell);
      if (!v) return CannotConvert(cell, TypeLabel<T>());
      dest = *v;
      return {};
    } else if constexpr (std::floating_point<T>) {
      auto v = ParseFloat64(*cell);
      if (!v) return CannotConvert(cell, TypeLabel<T>());
      dest = static_cast<T>(*v);
      return {};
    } else if constexpr (std::signed_integral<T>) {
      auto v = ParseInt64(*cell);
      // Parsing covers 64 bits, so narrower types need their own range check: "3000000000" parses,
      // but is above the int32 maximum of 2147483647 and is refused.
      if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) {
        return CannotConvert(cell, TypeLabel<T>());
      }
      dest = static_cast<T>(*v);
      return {};
    } else {
      // ParseUint64 takes no sign, so "-1" is refused here instead of wrapping to a large value.
      auto v = ParseUint64(*cell);
      if (!v || *v > std::numeric_limits<T>::max()) return CannotConvert(cell, TypeLabel<T>());
      dest = static_cast<T>(*v);
      return {};
    }
  }
}

// Handles NULL itself and leaves other cells to the overload above. T must be Scannable, which
// std::optional is not, so nested optionals do not compile.
template <class T>
  requires Scannable<T>
errors::Error Convert(const Cell& cell, std::optional<T>& dest) {
  if (!cell) {
    dest.reset();
    return {};
  }
  // Goes through a temporary so that dest keeps its old value when the conversion fails.
  T value{};
  if (auto err = Convert(cell, value)) return err;
  dest = std::move(value);
  return {};
}

errors::Error ScanCountMismatch(std::size_t columns, std::size_t dests);
errors::Error ScanColumnError(std::size_t index, std::string_view name, const errors::Error& err);

// Converts a whole row, one cell per destination, and returns the first error. Destinations before
// the failing one keep their new values; those after it are not touched.
template <class... T>
errors::Error ScanCells(std::span<const std::string> columns, std::span<const Cell> cells, T&... dest) {
  // Checked before any conversion, so a wrong count changes no destination and cells[i] stays in
  // range below.
  if (sizeof...(T) != cells.size()) return ScanCountMismatch(cells.size(), sizeof...(T));
  errors::Error first;
  std::size_t i = 0;
  // The comma fold calls this from left to right, which keeps i in step with the destination.
  auto one = [&](auto& d) {
    if (!first) {
      if (auto err = Convert(cells[i], d)) {
        // There may be fewer names than cells; the error then carries an empty name.
        first = ScanColumnError(i, i < columns.size() ? std::string_view(columns[i]) : std::string_view(), err);
      }
    }
    ++i;
  };
  (one(dest), ...);
  return first;
}

}  // namespace detail
}  // namespace sql
