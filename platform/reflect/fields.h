// Field tables: the run-time description of a record type.
//
// A record describes its fields once, in declaration order, with a static
// member function returning a tuple of reflect::Field:
//
//   struct EntityLog {
//     std::string Dir;
//     int64_t Level = 0;
//     static constexpr auto Fields() {
//       return std::tuple{
//           reflect::MakeField("Dir", &EntityLog::Dir, {{"yaml", "dir"}}),
//           reflect::MakeField("Level", &EntityLog::Level, {{"yaml", "level"}}),
//       };
//     }
//   };
//
// Each field carries its name, its tags by tag key (like yaml:"dir"), a
// secret flag and the member pointer for access; its kind follows from the
// member's C++ type (KindOf). The map-to-record decoder, the %+v printer and the SQL row
// mapping all walk this one table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace reflect {

struct Tag {
  std::string_view key;
  std::string_view value;
};

inline constexpr std::size_t kMaxTags = 4;

template <class R, class M>
struct Field {
  using Record = R;
  using Member = M;

  std::string_view name;
  M R::*member = nullptr;
  std::array<Tag, kMaxTags> tags{};
  std::size_t tag_count = 0;
  bool secret = false;

  // The tag's value under key, or nullopt when the field has no such tag.
  constexpr std::optional<std::string_view> Lookup(std::string_view key) const {
    for (std::size_t i = 0; i < tag_count; ++i) {
      if (tags[i].key == key) return tags[i].value;
    }
    return std::nullopt;
  }

  // The tag's value under key up to a first comma ("name,omitempty" gives
  // "name"); empty when there is no such tag.
  constexpr std::string_view TagName(std::string_view key) const {
    auto v = Lookup(key);
    if (!v) return {};
    auto comma = v->find(',');
    return comma == std::string_view::npos ? *v : v->substr(0, comma);
  }

  constexpr const M& Get(const R& record) const { return record.*member; }
  constexpr M& Get(R& record) const { return record.*member; }
};

template <class R, class M>
constexpr Field<R, M> MakeField(std::string_view name, M R::*member,
                                std::initializer_list<Tag> tags = {}) {
  Field<R, M> f{name, member, {}, 0, false};
  for (const Tag& t : tags) {
    if (f.tag_count == kMaxTags) break;
    f.tags[f.tag_count++] = t;
  }
  return f;
}

// A field whose value is a secret: printouts mask it.
template <class R, class M>
constexpr Field<R, M> MakeSecretField(std::string_view name, M R::*member,
                                      std::initializer_list<Tag> tags = {}) {
  Field<R, M> f = MakeField(name, member, tags);
  f.secret = true;
  return f;
}

// A type with a field table.
template <class T>
concept Described = requires { T::Fields(); };

template <class T>
constexpr std::size_t FieldCount() {
  return std::tuple_size_v<decltype(T::Fields())>;
}

// Calls fn(field) for every field of T, in declaration order.
template <Described T, class Fn>
constexpr void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, T::Fields());
}

// Calls fn(field, member) for every field of record, in declaration order.
template <Described T, class Fn>
void ForEachMember(T& record, Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field, field.Get(record)), ...); }, T::Fields());
}
template <Described T, class Fn>
void ForEachMember(const T& record, Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field, field.Get(record)), ...); }, T::Fields());
}

// The tag under key of the field that holds member (TagOf<&R::m>("yaml")), so
// that code naming a field by its key reads the name from the table.
template <class R, class M>
constexpr std::string_view TagOf(M R::*member, std::string_view key) {
  std::string_view out;
  ForEachField<R>([&](const auto& field) {
    if constexpr (std::is_same_v<typename std::decay_t<decltype(field)>::Member, M>) {
      if (field.member == member) out = field.TagName(key);
    }
  });
  return out;
}

// ---- kinds ----------------------------------------------------------------

enum class Kind {
  kBool,
  kInt,      // signed integers of any width
  kUint,     // unsigned integers of any width
  kFloat,    // float, double
  kString,   // std::string
  kBytes,    // std::vector<uint8_t> / std::vector<std::byte>
  kList,     // std::vector of anything else
  kMap,      // std::map / std::unordered_map
  kRecord,   // a Described record held by value
  kPointer,  // std::shared_ptr / std::unique_ptr / std::optional of anything
  kOther,    // anything else (a date-time, ...)
};

template <class T> struct IsVector : std::false_type {};
template <class E, class A> struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T> struct IsMap : std::false_type {};
template <class K, class V, class C, class A> struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T> struct IsPointer : std::false_type {};
template <class E> struct IsPointer<std::shared_ptr<E>> : std::true_type {};
template <class E, class D> struct IsPointer<std::unique_ptr<E, D>> : std::true_type {};
template <class E> struct IsPointer<std::optional<E>> : std::true_type {};

template <class T>
constexpr Kind KindOf() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) return Kind::kBool;
  else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) return Kind::kInt;
  else if constexpr (std::is_integral_v<U>) return Kind::kUint;
  else if constexpr (std::is_floating_point_v<U>) return Kind::kFloat;
  else if constexpr (std::is_same_v<U, std::string>) return Kind::kString;
  else if constexpr (std::is_same_v<U, std::vector<std::uint8_t>> || std::is_same_v<U, std::vector<std::byte>>)
    return Kind::kBytes;
  else if constexpr (IsVector<U>::value) return Kind::kList;
  else if constexpr (IsMap<U>::value) return Kind::kMap;
  else if constexpr (Described<U>) return Kind::kRecord;
  else if constexpr (IsPointer<U>::value) return Kind::kPointer;
  else return Kind::kOther;
}

}  // namespace reflect
