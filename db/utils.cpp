/*
 * Keeps a row as two parallel vectors, sorted column names and their texts, and finds a column by
 * binary search. The getters and Set all rest on that order. The name vector may be shared between
 * rows, so adding a column swaps in a new vector and leaves the shared one as it was.
 */
#include "db/utils.h"

#include <algorithm>

#include "platform/sql/textnum.h"

namespace db {
const std::string* OneRow::Find(std::string_view key) const {
  if (!keys_) return nullptr;
  // The search gives the first key not less than the one asked for: looking for "b" in a, c lands
  // on c, hence the equality test.
  auto it = std::lower_bound(keys_->begin(), keys_->end(), key);
  if (it == keys_->end() || *it != key) return nullptr;
  return &values_[static_cast<std::size_t>(it - keys_->begin())];
}

std::string OneRow::Get(std::string_view key) const {
  const std::string* v = Find(key);
  return v ? *v : std::string();
}

std::int64_t OneRow::GetInt(std::string_view key) const { return Atoi(Get(key)); }

std::int64_t OneRow::GetInt64(std::string_view key) const { return Atoi64(Get(key)); }

void OneRow::Set(std::string_view key, std::string value) {
  const Keys empty;
  const Keys& keys = keys_ ? *keys_ : empty;
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  const auto at = static_cast<std::size_t>(it - keys.begin());
  if (it != keys.end() && *it == key) {
    values_[at] = std::move(value);
    return;
  }
  // The keys may be shared with other rows: this row takes its own copy.
  auto own = std::make_shared<Keys>(keys);
  // Both inserts use the same index, which keeps names and texts paired: setting "b" on a, c puts
  // each at 1.
  own->insert(own->begin() + static_cast<std::ptrdiff_t>(at), std::string(key));
  values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
  keys_ = std::move(own);
}

std::vector<OneRow::Entry> OneRow::Entries() const {
  std::vector<Entry> entries;
  entries.reserve(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) entries.emplace_back((*keys_)[i], values_[i]);
  return entries;
}

bool operator==(const OneRow& a, const OneRow& b) {
  if (a.values_ != b.values_) return false;
  // Rows without values are equal even if one has null keys_; a shared key list needs no
  // comparison by name.
  if (a.values_.empty() || a.keys_ == b.keys_) return true;
  return *a.keys_ == *b.keys_;
}

void TextFormat(std::string& out, const textfmt::Spec& spec, const OneRow& row) {
  std::string body = "map[";
  bool first = true;
  for (const auto& [k, v] : row.Entries()) {
    if (!first) body += ' ';
    first = false;
    body += k;
    body += ':';
    body += v;
  }
  body += ']';
  textfmt::Pad(out, spec, body);
}

namespace detail {

std::optional<std::int64_t> ParseWhole(std::string_view text) { return sql::ParseInt64(text); }

}  // namespace detail
}  // namespace db
