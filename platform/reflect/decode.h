// The map-to-record decoder: fills a described record from a generic value
// (platform/reflect/value.h), matching map keys to fields by the tag key
// chosen at run time.
//
//   MyRecord record;
//   if (auto err = reflect::Decode(value, record, "yaml")) ...
//
// Matching: a field takes the entry whose text key equals the field's tag
// under tag_key (the part before a first comma), or the field's own name when
// it has no such tag; when no key is equal, the first key equal without
// regard to ASCII case. A tag of "-" means the field has no key. Entries
// without a field are ignored; fields without an entry, and entries that are
// null, leave the field as it was.
//
// Conversion: a number fills any numeric field (an integer field takes the
// whole part, and the value must fit the field's type); a flag fills only a
// bool, a text only a std::string. Maps fill records (held by value, by
// std::shared_ptr, std::unique_ptr or std::optional: a fresh record is made,
// starting as a copy of the one held, so a published record is never changed
// in place) and std::map / std::unordered_map fields (keys converted by the
// same rules, entries added to what the field holds); lists replace
// std::vector fields; a reflect::Value field takes any value as it is.
//
// An entry that cannot fill its field leaves that field as it was, the
// other fields are still filled, and the result is one error naming every
// such field by its path (Log.Level, RecordMount[7], Brokers[0]). The error
// shows the value it got, except under a secret field and where a record
// that holds a secret gets something other than a map: there it names only
// the kind ("Mysql.Password: expected a text, got number").
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/reflect/fields.h"
#include "platform/reflect/float_width.h"
#include "platform/reflect/value.h"

namespace reflect {
namespace detail {

// The fields that could not be filled, in the order they were met.
class DecodeProblems {
 public:
  void Add(const std::string& path, std::string what);
  void Append(const DecodeProblems& other) {
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
  }
  bool Empty() const { return items_.empty(); }
  errors::Error ToError() const;

 private:
  std::vector<std::string> items_;
};

bool EqualFoldAscii(std::string_view a, std::string_view b);
// The entry of a map value for a field key: exact first, then case-insensitive.
const Value* FindFieldEntry(const Value& map, std::string_view key);
// A map key as it appears in a path: texts as they are, numbers and flags written out.
std::string KeyText(const Value& key);
std::string JoinPath(const std::string& base, std::string_view name);

// What an error says it got: the value, or only its kind where it may be a secret.
inline std::string Got(const Value& in, bool secret) {
  return secret ? std::string(in.TypeName()) : in.Describe();
}

template <class T> struct Pointee { using type = typename T::element_type; };
template <class E> struct Pointee<std::optional<E>> { using type = E; };

// Whether a value of T may hold a secret field, at any depth.
template <class T>
constexpr bool HoldsSecret();

template <class T>
constexpr bool AnyFieldHoldsSecret() {
  bool any = false;
  ForEachField<T>([&](const auto& field) {
    using M = typename std::remove_cvref_t<decltype(field)>::Member;
    any = any || field.secret || HoldsSecret<M>();
  });
  return any;
}

template <class T>
constexpr bool HoldsSecret() {
  using U = std::remove_cv_t<T>;
  if constexpr (Described<U>) return AnyFieldHoldsSecret<U>();
  else if constexpr (IsVector<U>::value) return HoldsSecret<typename U::value_type>();
  else if constexpr (IsMap<U>::value) return HoldsSecret<typename U::mapped_type>();
  else if constexpr (IsPointer<U>::value) return HoldsSecret<typename Pointee<U>::type>();
  else return false;
}

// Whole part of a number into an integer type; false (with a reason) when
// the number does not fit.
template <class I>
bool NumberToInteger(const Value& in, I& out, std::string& why, bool secret) {
  switch (in.type()) {
    case Value::Type::kInt:
      if (!std::in_range<I>(in.AsInt())) break;
      out = static_cast<I>(in.AsInt());
      return true;
    case Value::Type::kUint:
      if (!std::in_range<I>(in.AsUint())) break;
      out = static_cast<I>(in.AsUint());
      return true;
    case Value::Type::kFloat: {
      const double d = in.AsFloat();
      if (!std::isfinite(d)) break;
      const double whole = std::trunc(d);
      const double lo = static_cast<double>(std::numeric_limits<I>::min());
      const double hi = static_cast<double>(std::numeric_limits<I>::max()) + 1.0;  // exclusive
      if (whole < lo || whole >= hi) break;
      out = static_cast<I>(whole);
      return true;
    }
    default:
      why = "expected a number, got " + Got(in, secret);
      return false;
  }
  why = Got(in, secret) + " does not fit the field";
  return false;
}

template <class T> struct IsOptional : std::false_type {};
template <class E> struct IsOptional<std::optional<E>> : std::true_type {};

// secret: the value being decoded is, or is part of, a secret field.
template <class M>
void DecodeInto(const Value& in, M& out, std::string_view tag_key, const std::string& path,
                DecodeProblems& problems, bool secret);

template <class R>
void DecodeRecord(const Value& in, R& out, std::string_view tag_key, const std::string& path,
                  DecodeProblems& problems, bool secret) {
  if (in.type() != Value::Type::kMap) {
    // A text meant for a record may be the record written out, secrets and all.
    problems.Add(path, "expected a map, got " + Got(in, secret || HoldsSecret<R>()));
    return;
  }
  ForEachField<R>([&](const auto& field) {
    std::string_view key = field.name;
    if (field.Lookup(tag_key)) {
      const std::string_view tagged = field.TagName(tag_key);
      if (tagged == "-") return;
      if (!tagged.empty()) key = tagged;
    }
    if (const Value* entry = FindFieldEntry(in, key)) {
      DecodeInto(*entry, field.Get(out), tag_key, JoinPath(path, field.name), problems, secret || field.secret);
    }
  });
}

template <class M>
void DecodeInto(const Value& in, M& out, std::string_view tag_key, const std::string& path,
                DecodeProblems& problems, bool secret) {
  using U = std::remove_cv_t<M>;
  if (in.IsNull()) return;
  if constexpr (std::is_same_v<U, Value>) {
    out = in;
  } else if constexpr (std::is_same_v<U, bool>) {
    if (in.type() == Value::Type::kBool) out = in.AsBool();
    else problems.Add(path, "expected a flag, got " + Got(in, secret));
  } else if constexpr (std::is_integral_v<U>) {
    static_assert(!std::is_same_v<U, char> && !std::is_same_v<U, wchar_t> &&
                      !std::is_same_v<U, char8_t> && !std::is_same_v<U, char16_t> &&
                      !std::is_same_v<U, char32_t>,
                  "reflect::Decode: character fields are not numbers; use an integer type");
    std::string why;
    U v{};
    if (NumberToInteger(in, v, why, secret)) out = v;
    else problems.Add(path, std::move(why));
  } else if constexpr (std::is_floating_point_v<U>) {
    if (in.IsNumber()) out = RoundToWidth<U>(in.NumberAsDouble());
    else problems.Add(path, "expected a number, got " + Got(in, secret));
  } else if constexpr (std::is_same_v<U, std::string>) {
    if (in.type() == Value::Type::kString) out = in.AsString();
    else problems.Add(path, "expected a text, got " + Got(in, secret));
  } else if constexpr (Described<U>) {
    DecodeRecord(in, out, tag_key, path, problems, secret);
  } else if constexpr (IsVector<U>::value) {
    if (in.type() != Value::Type::kList) {
      problems.Add(path, "expected a list, got " + Got(in, secret || HoldsSecret<U>()));
      return;
    }
    U fresh;
    fresh.reserve(in.AsList().size());
    std::size_t i = 0;
    for (const Value& element : in.AsList()) {
      typename U::value_type v{};
      DecodeInto(element, v, tag_key, path + "[" + std::to_string(i++) + "]", problems, secret);
      fresh.push_back(std::move(v));
    }
    out = std::move(fresh);
  } else if constexpr (IsMap<U>::value) {
    if (in.type() != Value::Type::kMap) {
      problems.Add(path, "expected a map, got " + Got(in, secret || HoldsSecret<U>()));
      return;
    }
    U merged = out;
    for (const MapEntry& e : in.AsMap()) {
      const std::string entry_path = path + "[" + KeyText(e.key) + "]";
      DecodeProblems key_problems;
      typename U::key_type key{};
      DecodeInto(e.key, key, tag_key, entry_path, key_problems, false);
      if (!key_problems.Empty()) {
        problems.Add(entry_path, "key: expected a key of the field's kind, got " + e.key.Describe());
        continue;
      }
      typename U::mapped_type value{};
      if (auto it = merged.find(key); it != merged.end()) value = it->second;
      DecodeProblems value_problems;
      DecodeInto(e.value, value, tag_key, entry_path, value_problems, secret);
      if (!value_problems.Empty()) {
        problems.Append(value_problems);
        continue;
      }
      merged.insert_or_assign(std::move(key), std::move(value));
    }
    out = std::move(merged);
  } else if constexpr (IsOptional<U>::value) {
    typename U::value_type fresh = out.has_value() ? *out : typename U::value_type{};
    DecodeInto(in, fresh, tag_key, path, problems, secret);
    out = std::move(fresh);
  } else if constexpr (IsPointer<U>::value) {  // shared_ptr / unique_ptr
    using E = std::remove_cv_t<typename U::element_type>;
    static_assert(std::is_default_constructible_v<E> && std::is_copy_constructible_v<E>,
                  "reflect::Decode: a pointed-to type must be default- and copy-constructible");
    // Fill a new object, starting from a copy of the one held: that one may
    // be published already and must not change.
    if constexpr (std::is_same_v<U, std::shared_ptr<typename U::element_type>>) {
      auto fresh = out ? std::make_shared<E>(*out) : std::make_shared<E>();
      DecodeInto(in, *fresh, tag_key, path, problems, secret);
      out = std::move(fresh);
    } else {
      auto fresh = out ? std::make_unique<E>(*out) : std::make_unique<E>();
      DecodeInto(in, *fresh, tag_key, path, problems, secret);
      out = std::move(fresh);
    }
  } else {
    static_assert(sizeof(U) == 0, "reflect::Decode: no decoding for this field type");
  }
}

}  // namespace detail

// Fills out (any decodable type) from in; see the rules above.
template <class M>
errors::Error DecodeValue(const Value& in, M& out, std::string_view tag_key) {
  detail::DecodeProblems problems;
  detail::DecodeInto(in, out, tag_key, "", problems, false);
  return problems.ToError();
}

// Fills record from a map value; see the rules above.
template <Described T>
errors::Error Decode(const Value& in, T& record, std::string_view tag_key) {
  return DecodeValue(in, record, tag_key);
}

}  // namespace reflect
