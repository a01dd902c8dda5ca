#include "platform/reflect/documents.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/reflect/json_reader.h"

namespace reflect {
namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

errors::Error TooDeep() {
  return errors::Error(errors::Kind::kInvalid,
                       "document nested deeper than " + std::to_string(kMaxDepth) + " levels");
}
errors::Error TooLarge() {
  return errors::Error(errors::Kind::kInvalid,
                       "document holds more than " + std::to_string(kMaxNodes) + " values");
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A whole number in base; int64 when it fits, else uint64 when it fits, else
// a float (as YAML readers do for numbers beyond 64 bits).
Value WholeNumber(bool negative, std::string_view digits, int base) {
  std::uint64_t u = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    if (!negative) {
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Value(static_cast<std::int64_t>(u));
      }
      return Value(u);
    }
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      return Value(static_cast<std::int64_t>(0 - u));
    }
  }
  double d = 0;
  for (char c : digits) {
    int v = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    d = d * base + v;
  }
  return Value(negative ? -d : d);
}

bool IsFloatText(std::string_view s) {
  // [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Resolves a plain (unquoted, untagged) scalar.
Value ResolvePlain(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);

  std::string_view body = s;
  bool negative = false;
  if (body.front() == '-' || body.front() == '+') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (AllOf(body, IsDigit)) return WholeNumber(negative, body, 10);
  if (body.size() > 2 && body[0] == '0' && body[1] == 'o' && AllOf(body.substr(2), IsOctal)) {
    return WholeNumber(negative, body.substr(2), 8);
  }
  if (body.size() > 2 && body[0] == '0' && body[1] == 'x' && AllOf(body.substr(2), IsHex)) {
    return WholeNumber(negative, body.substr(2), 16);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return Value(negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity());
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::numeric_limits<double>::quiet_NaN());
  if (IsFloatText(s)) return Value(std::strtod(s.c_str(), nullptr));
  return Value(s);
}

// The reader's position and message. A few messages end in a piece of the
// text (an escape character, unicode digits); that part is left out, since
// the text may be a secret.
errors::Error YamlSyntaxError(const YAML::Exception& e) {
  std::string text = "yaml: ";
  if (!e.mark.is_null()) {
    text += "line " + std::to_string(e.mark.line + 1) + ", column " + std::to_string(e.mark.column + 1) + ": ";
  }
  text.append(e.msg, 0, e.msg.find(": "));
  return errors::Error(errors::Kind::kInvalid, std::move(text));
}

// Builds one Value from a document walked in order, refusing documents
// beyond the limits. Inside a map, placed values alternate between key and
// value; a JSON member's key comes through Key() instead and is not counted.
// As a JSON reader's events, numbers become values here, so a number beyond
// the double range is an infinite double, not an error.
class ValueBuilder final : public JsonEvents {
 public:
  enum class RepeatedKeys {
    kKeepEach,  // each entry stays, in document order
    kLastWins,  // a repeated text key replaces the earlier value in its place
  };
  explicit ValueBuilder(RepeatedKeys repeated) : repeated_(repeated) {}

  errors::Error Add(Value v) {
    if (auto err = Count()) return err;
    Place(std::move(v));
    return {};
  }
  // Opens a list or a map; the values added until Close go into it.
  errors::Error Open(Value container) {
    if (auto err = Count()) return err;
    open_.push_back({std::move(container), std::nullopt, {}});
    return {};
  }
  errors::Error Close() {
    Value done = std::move(open_.back().container);
    open_.pop_back();
    Place(std::move(done));
    return {};
  }

  errors::Error Null() override { return Add(Value()); }
  errors::Error Bool(bool v) override { return Add(Value(v)); }
  errors::Error Number(std::string_view text) override { return Add(JsonNumber(text)); }
  errors::Error String(std::string& text) override { return Add(Value(std::move(text))); }
  errors::Error Key(std::string& text) override {
    open_.back().key = Value(std::move(text));
    return {};
  }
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
  };

  errors::Error Count() {
    if (open_.size() > static_cast<std::size_t>(kMaxDepth)) return TooDeep();
    if (++nodes_ > kMaxNodes) return TooLarge();
    return {};
  }

  // Puts a finished value into the container open, or makes it the root.
  void Place(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& top = open_.back();
    if (top.container.type() == Value::Type::kList) {
      top.container.AsList().push_back(std::move(v));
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
      auto [it, fresh] = top.index.try_emplace(key.AsString(), map.size());
      if (!fresh) {
        map[it->second].value = std::move(v);
        return;
      }
    }
    map.push_back({std::move(key), std::move(v)});
  }

  const RepeatedKeys repeated_;
  std::vector<Frame> open_;
  Value root_;
  std::size_t nodes_ = 0;
};

Value YamlScalar(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  if (tag == "?" || tag.rfind("tag:yaml.org,2002:", 0) == 0) {
    return tag == kStrTag ? Value(node.Scalar()) : ResolvePlain(node.Scalar());
  }
  return Value(node.Scalar());  // quoted, block or custom-tagged: text
}

errors::Error WalkYaml(const YAML::Node& node, ValueBuilder& out) {
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      break;
    case YAML::NodeType::Scalar:
      return out.Add(YamlScalar(node));
    case YAML::NodeType::Sequence:
      if (auto err = out.Open(Value(List{}))) return err;
      for (const YAML::Node& child : node) {
        if (auto err = WalkYaml(child, out)) return err;
      }
      return out.Close();
    case YAML::NodeType::Map:
      if (auto err = out.Open(Value(Map{}))) return err;
      for (const auto& kv : node) {
        if (auto err = WalkYaml(kv.first, out)) return err;
        if (auto err = WalkYaml(kv.second, out)) return err;
      }
      return out.Close();
  }
  return out.Add(Value());
}

[[nodiscard]] std::pair<Value, errors::Error> FromJson(std::string_view text, JsonExtent extent) {
  ValueBuilder builder(ValueBuilder::RepeatedKeys::kLastWins);
  if (auto err = ReadJson(text, builder, extent)) return {Value(), err};
  return {builder.Take(), {}};
}

}  // namespace

[[nodiscard]] std::pair<Value, errors::Error> ParseYaml(std::string_view text) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return {Value(), YamlSyntaxError(e)};
  } catch (const std::exception& e) {
    return {Value(), errors::Error(errors::Kind::kInvalid, std::string("yaml: ") + e.what())};
  }
  ValueBuilder builder(ValueBuilder::RepeatedKeys::kKeepEach);
  if (auto err = WalkYaml(root, builder)) return {Value(), err};
  return {builder.Take(), {}};
}

[[nodiscard]] std::pair<Value, errors::Error> ParseJson(std::string_view text) { return FromJson(text, JsonExtent::kWhole); }

[[nodiscard]] std::pair<Value, errors::Error> ParseFirstJson(std::string_view text) {
  return FromJson(text, JsonExtent::kFirstValue);
}

}  // namespace reflect
