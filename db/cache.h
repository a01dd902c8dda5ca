// The keyed cache: named groups of values of any type.
#pragma once

#include <any>
#include <concepts>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace db {

// Named groups of key -> value, with the group "default" always there.
// Values of any type; Get gives an empty std::any when absent.
class cache {
 public:
  cache();
  // Replaces "default" by an empty group; other groups stay.
  void Init();
  template <std::convertible_to<std::string_view>... G>
  void Set(std::string_view key, std::any value, const G&... group) {
    set(key, std::move(value), First(group...));
  }
  template <std::convertible_to<std::string_view>... G>
  std::any Get(std::string_view key, const G&... group) const {
    return get(key, First(group...));
  }
  template <std::convertible_to<std::string_view>... G>
  void Del(std::string_view key, const G&... group) {
    del(key, First(group...));
  }

 private:
  template <class... G>
  static std::string_view First(const G&... group) {
    if constexpr (sizeof...(G) == 0) {
      return "default";
    } else {
      const std::string_view given[] = {std::string_view(group)...};
      return given[0];
    }
  }
  void set(std::string_view key, std::any value, std::string_view group);
  std::any get(std::string_view key, std::string_view group) const;
  void del(std::string_view key, std::string_view group);

  mutable std::mutex mu_;  // guards data_
  std::map<std::string, std::map<std::string, std::any, std::less<>>, std::less<>> data_;
};

// The process's cache.
cache& Cache();

}  // namespace db
