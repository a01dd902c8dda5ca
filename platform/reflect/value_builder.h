// The one value builder under the YAML and JSON readers: values placed in
// document order become one Value, within the readers' limits of depth and
// count.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/reflect/documents.h"
#include "platform/reflect/json_reader.h"
#include "platform/reflect/value.h"

namespace reflect {

// The identity of a scalar key within its mapping: equal for keys that
// resolve to the same value; nothing for keys that cannot be compared.
std::optional<std::string> KeyIdentity(const Value& key);

// Builds one Value from a document walked in order, refusing more than
// kMaxNodes values or nesting deeper than max_depth. Inside a map, placed
// values alternate between key and value; a JSON member's key comes through
// Key() instead and is not counted. As a JSON reader's events, numbers
// become values here, so a number beyond the double range is an infinite
// double, not an error.
class ValueBuilder final : public JsonEvents {
 public:
  enum class RepeatedKeys {
    kKeepEach,  // each entry stays, in document order
    kLastWins,  // a repeated text key replaces the earlier value in its place
  };
  ValueBuilder(RepeatedKeys repeated, int max_depth) : repeated_(repeated), max_depth_(max_depth) {}

  errors::Error Add(Value v);
  // Opens a list or a map; the values added until Close go into it.
  errors::Error Open(Value container);
  errors::Error Close();
  // In the map open, the next value placed is merged into it when it closes
  // (a map, or a list of maps, earlier ones first) instead of being an
  // entry: its entries whose keys the map does not hold by then are added.
  void MergeNext();

  errors::Error Null() override { return Add(Value()); }
  errors::Error Bool(bool v) override { return Add(Value(v)); }
  errors::Error Number(std::string_view text) override { return Add(JsonNumber(text)); }
  errors::Error String(std::string& text) override { return Add(Value(std::move(text))); }
  errors::Error Key(std::string& text) override;
  errors::Error StartObject() override { return Open(Value(Map{})); }
  errors::Error StartArray() override { return Open(Value(List{})); }
  errors::Error EndObject() override { return Close(); }
  errors::Error EndArray() override { return Close(); }

  Value Take() { return std::move(root_); }

 private:
  struct Frame {
    Value container;
    std::optional<Value> key;                            // the entry's key, once read
    std::unordered_map<std::string, std::size_t> index;  // text key to entry, for kLastWins
    bool merge_next = false;
    std::vector<Value> merges;  // to merge when the map closes, in order
  };

  errors::Error Count();
  void Place(Value v);

  const RepeatedKeys repeated_;
  const int max_depth_;
  std::vector<Frame> open_;
  Value root_;
  std::size_t nodes_ = 0;
};

}  // namespace reflect
