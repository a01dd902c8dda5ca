// Result rows as maps from column name to text, and whole numbers from text.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/textfmt/textfmt.h"

namespace db {

// One result row: column name -> the column's value as text. A plain value
// without a lock. The rows of one result share their (sorted) column names.
class OneRow {
 public:
  using Entry = std::pair<std::string, std::string>;
  using Keys = std::vector<std::string>;

  OneRow() = default;

  // True when the row has the column, also when its text is empty.
  bool Exist(std::string_view key) const { return Find(key) != nullptr; }
  // The column's text; empty when the row has no such column.
  std::string Get(std::string_view key) const;
  // The column's text read by Atoi with no default (0 for a missing column).
  std::int64_t GetInt(std::string_view key) const;
  std::int64_t GetInt64(std::string_view key) const;
  // Stores value under key, replacing what was there.
  void Set(std::string_view key, std::string value);

  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  // The entries in ascending key order.
  std::vector<Entry> Entries() const;

  friend bool operator==(const OneRow& a, const OneRow& b);

  // A row over keys (ascending, unique) and their values, in that order.
  static OneRow FromSorted(std::shared_ptr<const Keys> keys, std::vector<std::string> values) {
    OneRow row;
    row.keys_ = std::move(keys);
    row.values_ = std::move(values);
    return row;
  }

 private:
  const std::string* Find(std::string_view key) const;

  std::shared_ptr<const Keys> keys_;  // never changed once shared
  std::vector<std::string> values_;   // values_[i] is the value of (*keys_)[i]
};

// Prints like a map: map[a:1 b:2].
void TextFormat(std::string& out, const textfmt::Spec& spec, const OneRow& row);

using Results = std::vector<OneRow>;

namespace detail {
std::optional<std::int64_t> ParseWhole(std::string_view text);
}  // namespace detail

// text read as a whole decimal number: an optional "+" or "-" and digits
// only, within the 64-bit range. Otherwise the first default, or 0 without one.
template <std::integral... D>
std::int64_t Atoi(std::string_view text, D... defaults) {
  if (auto v = detail::ParseWhole(text)) return *v;
  if constexpr (sizeof...(D) > 0) {
    const std::int64_t given[] = {static_cast<std::int64_t>(defaults)...};
    return given[0];
  }
  return 0;
}
inline std::int64_t Atoi(std::string_view text, std::initializer_list<std::int64_t> defaults) {
  if (auto v = detail::ParseWhole(text)) return *v;
  return defaults.size() > 0 ? *defaults.begin() : 0;
}

// The same as Atoi with 64-bit defaults.
template <std::integral... D>
std::int64_t Atoi64(std::string_view text, D... defaults) {
  return Atoi(text, static_cast<std::int64_t>(defaults)...);
}
inline std::int64_t Atoi64(std::string_view text, std::initializer_list<std::int64_t> defaults) {
  return Atoi(text, defaults);
}

}  // namespace db
