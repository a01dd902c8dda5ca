// Query2: rows into a list of records through their field tables.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/database.h"
#include "platform/errors/errors.h"
#include "platform/reflect/fields.h"
#include "platform/reflect/float_width.h"
#include "platform/sql/textnum.h"

namespace db {

namespace detail {

// Tells at compile time whether a type is a std::vector. Query2 uses it to choose its error, and
// Element is declared only for vectors.
template <class T> struct VectorOf { static constexpr bool value = false; };
template <class E, class A> struct VectorOf<std::vector<E, A>> {
  static constexpr bool value = true;
  using Element = E;
};

// Stores a cell into a field by its kind; kinds without a rule keep their zero value.
template <class M>
void StoreCell(M& field, const sql::Cell& cell) {
  // The kind is fixed at compile time, so only the matching branch is compiled for a field type
  // and the others need not fit it.
  constexpr reflect::Kind kind = reflect::KindOf<M>();
  if constexpr (kind == reflect::Kind::kBool) {
    field = cell.has_value() && *cell != "false";
  } else if constexpr (kind == reflect::Kind::kInt) {
    // NULL gives 0, and text that does not parse leaves the field as it was. An 8-bit field given
    // "300" ends up as 44, which is 300 - 256.
    if (!cell) field = 0;
    else if (auto v = sql::ParseInt64(*cell)) field = static_cast<M>(*v);  // keeps the low-order bits
  } else if constexpr (kind == reflect::Kind::kUint) {
    if (!cell) field = 0;
    else if (auto v = sql::ParseUint64(*cell)) field = static_cast<M>(*v);
  } else if constexpr (kind == reflect::Kind::kFloat) {
    if (!cell) {
      field = 0;
    } else if (auto v = sql::ParseFloat64(*cell)) {
      // The text is parsed at 64 bits and then rounded to the width of the field.
      field = reflect::RoundToWidth<M>(*v);
    }
  } else if constexpr (kind == reflect::Kind::kBytes) {
    // NULL leaves the bytes untouched, which in a fresh record means empty. Other cells are copied
    // byte by byte without any decoding.
    if (cell) {
      field.clear();
      for (char c : *cell) field.push_back(static_cast<typename M::value_type>(static_cast<unsigned char>(c)));
    }
  } else if constexpr (kind == reflect::Kind::kString) {
    field = cell ? std::string(*cell) : std::string();
  }
}

// One plain function type for all fields of a record lets a table indexed at run time reach fields
// of different types.
template <class R>
using Setter = void (*)(R&, const sql::Cell&);

template <class R, std::size_t I>
void SetField(R& record, const sql::Cell& cell) {
  const auto field = std::get<I>(R::Fields());
  StoreCell(field.Get(record), cell);
}

template <class R, std::size_t... I>
constexpr std::array<Setter<R>, sizeof...(I)> MakeSetters(std::index_sequence<I...>) {
  return {&SetField<R, I>...};
}

// Column name (the whole "sql" tag) -> field position; the later field wins.
template <class R>
std::unordered_map<std::string_view, std::size_t> ColumnToField() {
  std::unordered_map<std::string_view, std::size_t> columns;
  std::size_t position = 0;
  reflect::ForEachField<R>([&](const auto& field) {
    // Fields without a tag or with an empty one stay out of the map, so no column reaches them.
    if (auto tag = field.Lookup("sql"); tag && !tag->empty()) columns[*tag] = position;
    // Untagged fields are counted too; otherwise the positions would no longer match the setter
    // table.
    ++position;
  });
  return columns;
}

}  // namespace detail

// Resolves each column to its setter once, before the rows are read, so the loop over rows does no
// name lookups. The list is returned only after the rows have ended and closed without an error.
template <class R>
errors::Result<std::vector<R>> Database::queryAndReflect(
    std::string_view statement, const std::unordered_map<std::string_view, std::size_t>& columns,
    Params params) const {
  auto [rows, err] = Query(statement, params);
  if (err) return {{}, err};
  auto [names, cerr] = rows.Columns();
  if (cerr) {
    (void)rows.Close();  // the cursor is already closed: that is what failed
    return {{}, cerr};
  }
  static constexpr auto setters = detail::MakeSetters<R>(std::make_index_sequence<reflect::FieldCount<R>()>());
  // A null entry marks a column without a field, whose cells are skipped. If two columns share a
  // name, both write the same field, the later one last.
  std::vector<detail::Setter<R>> by_column(names.size(), nullptr);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto it = columns.find(names[i]); it != columns.end()) by_column[i] = setters[it->second];
  }
  std::vector<R> list;
  // Only a starting capacity; longer results still grow the list.
  list.reserve(50);
  while (rows.Next()) {
    // A new zeroed record per row keeps values of the previous row from showing through where a
    // cell stores nothing.
    R record{};
    const auto cells = rows.Values();
    for (std::size_t i = 0; i < by_column.size() && i < cells.size(); ++i) {
      if (by_column[i]) by_column[i](record, cells[i]);
    }
    list.push_back(std::move(record));
  }
  // A failure in the middle of the rows is a failure, not a shorter list.
  if (auto ierr = rows.Err()) return {{}, ierr};
  if (auto close_err = rows.Close()) return {{}, close_err};
  return {std::move(list), errors::Error()};
}

// The destination's type is checked at compile time, but a wrong one comes back as an error before
// any statement is sent. The caller's list is replaced as a whole on success and left unchanged on
// failure.
template <class Dest, sql::Bindable... A>
errors::Error Database::Query2(std::string_view statement, Dest&& dest, const A&... params) const {
  using D = std::remove_cvref_t<Dest>;
  if constexpr (!std::is_pointer_v<D>) {
    return errors::Error(errors::Kind::kInvalid, "is not pointer");
  } else if constexpr (!detail::VectorOf<std::remove_cv_t<std::remove_pointer_t<D>>>::value) {
    return errors::Error(errors::Kind::kInvalid, "is not slice pointer");
  } else {
    using List = std::remove_pointer_t<D>;
    using R = typename detail::VectorOf<std::remove_cv_t<List>>::Element;
    if constexpr (!reflect::Described<R>) {
      return errors::Error(errors::Kind::kInvalid, "is not struct slice pointer");
    } else {
      // A pointer to a const vector passes the checks above, so it is stopped here, when
      // compiling.
      static_assert(!std::is_const_v<List>, "Query2 needs a list it can write");
      if (dest == nullptr) return errors::Error(errors::Kind::kInvalid, "is nil pointer");
      const auto columns = detail::ColumnToField<R>();
      auto [list, err] = queryAndReflect<R>(statement, columns, Params(sql::Args(params...)));
      if (err) return err;
      *dest = std::move(list);
      return {};
    }
  }
}

}  // namespace db
