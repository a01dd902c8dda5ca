#include "db/utils.h"

#include <algorithm>

#include "platform/sql/textnum.h"

namespace db {
namespace {

bool KeyLess(const OneRow::Entry& e, std::string_view key) { return e.first < key; }

}  // namespace

const std::string* OneRow::Find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess);
  if (it == entries_.end() || it->first != key) return nullptr;
  return &it->second;
}

std::string OneRow::Get(std::string_view key) const {
  const std::string* v = Find(key);
  return v ? *v : std::string();
}

std::int64_t OneRow::GetInt(std::string_view key) const { return Atoi(Get(key)); }

std::int64_t OneRow::GetInt64(std::string_view key) const { return Atoi64(Get(key)); }

void OneRow::Set(std::string_view key, std::string value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess);
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    entries_.emplace(it, std::string(key), std::move(value));
  }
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
