/*
 * Turns YAML or JSON text into a Value, or a null Value with an error. YAML is checked as raw
 * text, read into events, then walked into values under an alias budget. JSON goes straight from
 * its reader into a builder.
 */
#include "platform/reflect/documents.h"

#include <limits>
#include <utility>

#include "platform/reflect/json_reader.h"
#include "platform/reflect/value_builder.h"
#include "platform/reflect/yaml_events.h"
#include "platform/reflect/yaml_nesting.h"
#include "platform/reflect/yaml_walk.h"
#include "platform/textfmt/textfmt.h"

namespace reflect {
namespace {

errors::Result<Value> FromJson(std::string_view text, JsonExtent extent) {
  // A repeated key is no error here, unlike in YAML: {"k": 1, "k": 2} gives 2.
  ValueBuilder builder(ValueBuilder::RepeatedKeys::kLastWins, kMaxDepth);
  if (auto err = ReadJson(text, builder, extent)) return {Value(), err};
  return {builder.Take(), {}};
}

}  // namespace

std::size_t AliasBudget(std::size_t max_bytes) {
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
  // Dividing first keeps the product from wrapping to a small budget: 262144 gives 1048576, while
  // a limit above a quarter of the range gives the maximum.
  return max_bytes > kMost / kAliasBudgetPerByte ? kMost : max_bytes * kAliasBudgetPerByte;
}

errors::Result<Value> ParseYaml(std::string_view text, std::size_t max_bytes) {
  // Checked before the nesting scan, so max_bytes bounds that scan's input too.
  if (text.size() > max_bytes) {
    return {Value(), textfmt::Errorf(errors::Kind::kInvalid, "document of %d bytes is larger than the limit of %d bytes",
                                     text.size(), max_bytes)};
  }
  if (const auto deep = FindNestedDeeper(text, kMaxYamlDepth)) {
    return {Value(), textfmt::Errorf(errors::Kind::kInvalid, "yaml: line %d, column %d: document nested deeper than %d levels",
                                     deep->line, deep->column, kMaxYamlDepth)};
  }
  auto [events, err] = ReadYamlEvents(text);
  if (err) return {Value(), err};
  return WalkYaml(text, events, AliasBudget(max_bytes));
}

errors::Result<Value> ParseJson(std::string_view text) { return FromJson(text, JsonExtent::kWhole); }

errors::Result<Value> ParseFirstJson(std::string_view text) {
  return FromJson(text, JsonExtent::kFirstValue);
}

}  // namespace reflect
