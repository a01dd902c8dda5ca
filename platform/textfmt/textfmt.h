// printf-style formatting for every text the code base prints, logs or puts
// in an error, so that those texts stay in the code as format strings.
//
// Verbs: %v (plain form), %+v (records with field names), %s, %q, %d, %f, %g,
// %%; flags "-", "+", "0"; width and precision. Plain forms:
//   integers in decimal, bools as true/false, texts unchanged,
//   errors::Error as its text (<nil> when empty),
//   lists as [a b c], maps as map[k:v k:v] in ascending key order,
//   records with a field table as {a b} (%+v: {Name:a Other:b}; secret fields masked;
//   a field tagged {"fmt", "omitempty"} left out while it is empty or an
//   std::optional without a value),
//   pointers to records as &{...}, an absent pointer as <nil>,
//   a type with a String() member as that text.
// Other types join in with a function found by argument-dependent lookup:
//   void TextFormat(std::string& out, const textfmt::Spec& spec, const T& value);
// Mismatches are printed inline, never thrown: %!d(string=x), %!v(MISSING),
// %!(EXTRA int=3).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/reflect/fields.h"

namespace textfmt {

struct Spec {
  char verb = 'v';
  bool minus = false;
  bool plus = false;    // sign for numbers
  bool plus_v = false;  // %+v: field names in records
  bool zero = false;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
};

// The text shown in place of a secret value.
inline constexpr std::string_view kSecretMask = "******";

// ---- primitives, usable by TextFormat overloads ---------------------------

void FormatBool(std::string& out, const Spec& spec, bool v);
void FormatInt(std::string& out, const Spec& spec, std::int64_t v);
void FormatUint(std::string& out, const Spec& spec, std::uint64_t v);
void FormatFloat(std::string& out, const Spec& spec, double v);
void FormatString(std::string& out, const Spec& spec, std::string_view v);
void FormatDuration(std::string& out, const Spec& spec, std::chrono::nanoseconds d);
void FormatNil(std::string& out, const Spec& spec);
void FormatAddress(std::string& out, const Spec& spec, const void* p);
void FormatBadVerb(std::string& out, const Spec& spec, std::string_view type_name,
                   std::string_view plain);
// Pads body to spec.width (counted in characters, not bytes).
void Pad(std::string& out, const Spec& spec, std::string_view body);

namespace detail {

template <class T>
concept HasTextFormat = requires(std::string& out, const Spec& spec, const T& v) {
  TextFormat(out, spec, v);
};

template <class T>
concept Stringer = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string_view>;
};

template <class T>
concept StringLike = std::is_convertible_v<const T&, std::string_view> &&
                     !std::is_same_v<std::decay_t<T>, std::nullptr_t>;

template <class T> struct IsChronoDuration : std::false_type {};
template <class R, class P> struct IsChronoDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T> struct IsArray : std::false_type {};
template <class E, std::size_t N> struct IsArray<std::array<E, N>> : std::true_type {};
template <class E, std::size_t N> struct IsArray<std::span<E, N>> : std::true_type {};

template <class T>
constexpr std::string_view TypeName() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) return "bool";
  else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) return "int";
  else if constexpr (std::is_integral_v<U>) return "uint";
  else if constexpr (std::is_floating_point_v<U>) return "float64";
  else if constexpr (StringLike<U>) return "string";
  else if constexpr (std::is_same_v<U, errors::Error>) return "error";
  else return "value";
}

}  // namespace detail

template <class T>
void FormatValue(std::string& out, const Spec& spec, const T& v);

namespace detail {

template <class Seq>
void FormatSequence(std::string& out, const Spec& spec, const Seq& seq) {
  out.push_back('[');
  bool first = true;
  for (const auto& e : seq) {
    if (!first) out.push_back(' ');
    first = false;
    FormatValue(out, spec, e);
  }
  out.push_back(']');
}

template <class Map>
void FormatMap(std::string& out, const Spec& spec, const Map& m) {
  out.append("map[");
  bool first = true;
  auto one = [&](const auto& k, const auto& v) {
    if (!first) out.push_back(' ');
    first = false;
    FormatValue(out, spec, k);
    out.push_back(':');
    FormatValue(out, spec, v);
  };
  if constexpr (requires { typename Map::key_compare; }) {
    for (const auto& [k, v] : m) one(k, v);
  } else {
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(m.size());
    for (const auto& e : m) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* e : entries) one(e->first, e->second);
  }
  out.push_back(']');
}

template <class R>
void FormatRecord(std::string& out, const Spec& spec, const R& record) {
  out.push_back('{');
  bool first = true;
  reflect::ForEachMember(record, [&](const auto& field, const auto& member) {
    if constexpr (requires { member.empty(); }) {
      if (member.empty() && field.Lookup("fmt") == std::optional<std::string_view>("omitempty")) return;
    } else if constexpr (requires { member.has_value(); }) {
      if (!member.has_value() && field.Lookup("fmt") == std::optional<std::string_view>("omitempty")) return;
    }
    if (!first) out.push_back(' ');
    first = false;
    if (spec.plus_v) {
      out.append(field.name);
      out.push_back(':');
    }
    if (field.secret) {
      // Masked whatever its kind; an empty text stays visibly empty.
      if constexpr (StringLike<std::remove_cvref_t<decltype(member)>>) {
        if (std::string_view(member).empty()) return;
      }
      out.append(kSecretMask);
      return;
    }
    FormatValue(out, spec, member);
  });
  out.push_back('}');
}

template <class P>
void FormatPointee(std::string& out, const Spec& spec, const P* p) {
  if (p == nullptr) {
    FormatNil(out, spec);
  } else if constexpr (reflect::Described<std::remove_cv_t<P>>) {
    out.push_back('&');
    FormatRecord(out, spec, *p);
  } else if constexpr (std::is_void_v<P>) {
    FormatAddress(out, spec, p);
  } else {
    FormatAddress(out, spec, static_cast<const void*>(p));
  }
}

}  // namespace detail

template <class T>
void FormatValue(std::string& out, const Spec& spec, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (detail::HasTextFormat<U>) {
    TextFormat(out, spec, v);
  } else if constexpr (std::is_same_v<U, bool>) {
    FormatBool(out, spec, v);
  } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, signed char> ||
                       std::is_same_v<U, unsigned char>) {
    FormatInt(out, spec, static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    FormatInt(out, spec, static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<U>) {
    FormatUint(out, spec, static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_enum_v<U>) {
    if constexpr (detail::Stringer<U>) FormatString(out, spec, v.String());
    else FormatInt(out, spec, static_cast<std::int64_t>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    FormatFloat(out, spec, static_cast<double>(v));
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    FormatNil(out, spec);
  } else if constexpr (detail::StringLike<U>) {
    FormatString(out, spec, std::string_view(v));
  } else if constexpr (std::is_same_v<U, errors::Error>) {
    if (!v) FormatNil(out, spec);
    else FormatString(out, spec, v.Text());
  } else if constexpr (detail::Stringer<U>) {
    FormatString(out, spec, std::string_view(v.String()));
  } else if constexpr (detail::IsChronoDuration<U>::value) {
    FormatDuration(out, spec, std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  } else if constexpr (reflect::Described<U>) {
    detail::FormatRecord(out, spec, v);
  } else if constexpr (std::is_pointer_v<U>) {
    detail::FormatPointee(out, spec, v);
  } else if constexpr (requires { v.get(); typename U::element_type; }) {
    detail::FormatPointee(out, spec, v.get());
  } else if constexpr (reflect::IsPointer<U>::value) {  // std::optional
    if (!v.has_value()) FormatNil(out, spec);
    else FormatValue(out, spec, *v);
  } else if constexpr (reflect::IsMap<U>::value) {
    detail::FormatMap(out, spec, v);
  } else if constexpr (reflect::IsVector<U>::value || detail::IsArray<U>::value) {
    detail::FormatSequence(out, spec, v);
  } else {
    static_assert(sizeof(U) == 0, "textfmt: no way to format this type; give it a TextFormat overload");
  }
}

// One argument, type-erased.
struct Arg {
  const void* value;
  void (*format)(std::string& out, const Spec& spec, const void* value);
  std::string_view type_name;
  bool is_string;
};

template <class T>
Arg MakeArg(const T& v) {
  return Arg{static_cast<const void*>(&v),
             [](std::string& out, const Spec& spec, const void* p) {
               FormatValue(out, spec, *static_cast<const T*>(p));
             },
             detail::TypeName<T>(), detail::StringLike<std::remove_cvref_t<T>>};
}

// Appends format filled with args to out.
void AppendV(std::string& out, std::string_view format, std::span<const Arg> args);
// Appends the plain forms of args, with a blank between two neighbours only
// when neither of them is a text.
void AppendPlainV(std::string& out, std::span<const Arg> args);

template <class... A>
void Append(std::string& out, std::string_view format, const A&... args) {
  const std::array<Arg, sizeof...(A)> list{MakeArg(args)...};
  AppendV(out, format, list);
}

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  std::string out;
  out.reserve(format.size() + 16 * sizeof...(A));
  Append(out, format, args...);
  return out;
}

template <class... A>
std::string Sprint(const A&... args) {
  std::string out;
  const std::array<Arg, sizeof...(A)> list{MakeArg(args)...};
  AppendPlainV(out, list);
  return out;
}

// An error value of the given kind whose text is format filled with args.
template <class... A>
errors::Error Errorf(errors::Kind kind, std::string_view format, const A&... args) {
  return errors::Error(kind, Sprintf(format, args...));
}

// Writes text to standard output (or standard error) in one write.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

template <class... A>
void Printf(std::string_view format, const A&... args) {
  WriteStdout(Sprintf(format, args...));
}

}  // namespace textfmt
