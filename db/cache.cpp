/*
 * Stores values in named groups in a two-level map, with one mutex held through each call on a
 * built cache. Writing to an unknown group creates it; reading or deleting there changes nothing.
 */
#include "db/cache.h"

namespace db {

cache::cache() { data_.emplace("default", std::map<std::string, std::any, std::less<>>()); }

void cache::Init() {
  std::lock_guard lock(mu_);
  data_["default"] = {};
}

void cache::set(std::string_view key, std::any value, std::string_view group) {
  std::lock_guard lock(mu_);
  auto it = data_.find(group);
  if (it == data_.end()) it = data_.emplace(std::string(group), std::map<std::string, std::any, std::less<>>()).first;
  // An existing key takes the new value, whatever type it held before.
  it->second.insert_or_assign(std::string(key), std::move(value));
}

std::any cache::get(std::string_view key, std::string_view group) const {
  std::lock_guard lock(mu_);
  auto g = data_.find(group);
  if (g == data_.end()) return {};
  auto v = g->second.find(key);
  if (v == g->second.end()) return {};
  // Copies the std::any under the lock, so a later set or del does not replace what the caller
  // holds.
  return v->second;
}

void cache::del(std::string_view key, std::string_view group) {
  std::lock_guard lock(mu_);
  auto g = data_.find(group);
  if (g == data_.end()) return;
  if (auto v = g->second.find(key); v != g->second.end()) g->second.erase(v);
}

cache& Cache() {
  static cache* c = new cache();  // never destroyed: callers may run during exit
  return *c;
}

}  // namespace db
