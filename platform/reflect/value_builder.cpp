/*
 * Assembles a value tree with a stack of frames, one per open container. Add and Open pass the
 * limits in Count first; a finished value then goes through Place into the top frame, or becomes
 * the root when the stack is empty. Close pops the top frame and places its container in the one
 * below. Merge sources wait in their frame until then, so the map's own entries win wherever they
 * stand.
 */
#include "platform/reflect/value_builder.h"

#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <utility>

namespace reflect {
namespace {

errors::Error TooDeep(int max_depth) {
  return errors::Error(errors::Kind::kInvalid,
                       "document nested deeper than " + std::to_string(max_depth) + " levels");
}
errors::Error TooLarge() {
  return errors::Error(errors::Kind::kInvalid,
                       "document holds more than " + std::to_string(kMaxNodes) + " values");
}

// Adds to map the entries of each source (a map, or a list of maps) whose
// keys it does not hold yet; earlier sources win over later ones.
void Merge(Map& map, std::vector<Value>& sources) {
  std::unordered_set<std::string> held;
  for (const MapEntry& e : map) {
    if (auto identity = KeyIdentity(e.key)) held.insert(std::move(*identity));
  }
  auto merge_map = [&](Map& from) {
    for (MapEntry& e : from) {
      auto identity = KeyIdentity(e.key);
      // A key without an identity (NaN, a list, a map) is never taken as a duplicate, so its entry
      // is added.
      if (identity && !held.insert(std::move(*identity)).second) continue;
      map.push_back(std::move(e));
    }
  };
  for (Value& source : sources) {
    if (source.type() == Value::Type::kMap) {
      merge_map(source.AsMap());
    } else if (source.type() == Value::Type::kList) {
      for (Value& element : source.AsList()) {
        if (element.type() == Value::Type::kMap) merge_map(element.AsMap());
      }
    }
  }
}

}  // namespace

// The leading letter keeps types apart: the text n gives "sn" while null gives "n". Floats are
// printed in hexadecimal, which is exact, so close values do not collapse into one.
std::optional<std::string> KeyIdentity(const Value& key) {
  switch (key.type()) {
    case Value::Type::kNull: return std::string("n");
    case Value::Type::kBool: return std::string(key.AsBool() ? "t" : "f");
    case Value::Type::kInt: return "i" + std::to_string(key.AsInt());
    case Value::Type::kUint: return "u" + std::to_string(key.AsUint());
    case Value::Type::kFloat: {
      if (std::isnan(key.AsFloat())) return std::nullopt;
      char buf[40];
      std::snprintf(buf, sizeof buf, "d%a", key.AsFloat());
      return std::string(buf);
    }
    case Value::Type::kString: return "s" + key.AsString();
    default: return std::nullopt;
  }
}

errors::Error ValueBuilder::Add(Value v) {
  if (auto err = Count()) return err;
  Place(std::move(v));
  return {};
}

errors::Error ValueBuilder::Open(Value container) {
  if (auto err = Count()) return err;
  open_.push_back({std::move(container), std::nullopt, {}, false, {}});
  return {};
}

// Needs an open container. The frame must be popped before Place, or the container would be placed
// into itself.
errors::Error ValueBuilder::Close() {
  Frame& top = open_.back();
  if (!top.merges.empty()) Merge(top.container.AsMap(), top.merges);
  Value done = std::move(top.container);
  open_.pop_back();
  Place(std::move(done));
  return {};
}

void ValueBuilder::MergeNext() { open_.back().merge_next = true; }

errors::Error ValueBuilder::Key(std::string& text) {
  open_.back().key = Value(std::move(text));
  return {};
}

errors::Error ValueBuilder::Count() {
  // Tests the containers already open: with a max_depth_ of 1, [[]] passes but the 1 in [[1]] is
  // refused.
  if (open_.size() > static_cast<std::size_t>(max_depth_)) return TooDeep(max_depth_);
  if (++nodes_ > kMaxNodes) return TooLarge();
  return {};
}

// Puts a finished value into the container open, or makes it the root.
void ValueBuilder::Place(Value v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return;
  }
  Frame& top = open_.back();
  if (top.container.type() == Value::Type::kList) {
    top.container.AsList().push_back(std::move(v));
    return;
  }
  // Tested before the key, so that a merge source does not become a key or a value of the map.
  if (top.merge_next) {
    top.merge_next = false;
    top.merges.push_back(std::move(v));
    return;
  }
  if (!top.key) {
    top.key = std::move(v);
    return;
  }
  Map& map = top.container.AsMap();
  Value key = std::move(*top.key);
  top.key.reset();
  if (repeated_ == RepeatedKeys::kLastWins && key.type() == Value::Type::kString) {
    // The index stores the position the entry is about to take. For k:1 then k:2, the second finds
    // position 0 and overwrites the value there, so the map keeps one entry.
    auto [it, fresh] = top.index.try_emplace(key.AsString(), map.size());
    if (!fresh) {
      map[it->second].value = std::move(v);
      return;
    }
  }
  map.push_back({std::move(key), std::move(v)});
}

}  // namespace reflect
