#include "platform/reflect/documents.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/reflect/json_reader.h"
#include "platform/reflect/yaml_nesting.h"
#include "platform/textfmt/clip.h"
#include "platform/textfmt/textfmt.h"

namespace reflect {
namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

errors::Error TooDeep(int max_depth) {
  return errors::Error(errors::Kind::kInvalid,
                       "document nested deeper than " + std::to_string(max_depth) + " levels");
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
  ValueBuilder(RepeatedKeys repeated, int max_depth) : repeated_(repeated), max_depth_(max_depth) {}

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
    if (open_.size() > static_cast<std::size_t>(max_depth_)) return TooDeep(max_depth_);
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
  const int max_depth_;
  std::vector<Frame> open_;
  Value root_;
  std::size_t nodes_ = 0;
};

// "yaml: line L, column C: what" at a node of the document.
errors::Error AtNode(const YAML::Mark& mark, std::string_view what) {
  return textfmt::Errorf(errors::Kind::kInvalid, "yaml: line %d, column %d: %s", mark.line + 1, mark.column + 1, what);
}

// Whether the text of a scalar with the explicit core tag type (after
// "tag:yaml.org,2002:") fits it: plain resolution gives that type. A float
// also takes a whole number in decimal (the core schema's float form).
// Other core tags (binary, timestamp ...) take anything, as before.
bool FitsCoreTag(std::string_view type, const std::string& text, Value& resolved) {
  const Value::Type got = resolved.type();
  if (type == "int") return got == Value::Type::kInt || got == Value::Type::kUint;
  if (type == "float") {
    if (got == Value::Type::kFloat) return true;
    if (!IsFloatText(text)) return false;
    resolved = Value(std::strtod(text.c_str(), nullptr));
    return true;
  }
  if (type == "bool") return got == Value::Type::kBool;
  if (type == "null") return got == Value::Type::kNull;
  return type != "seq" && type != "map";
}

// What a text tagged !!<type> must be, for the error.
std::string_view CoreTypeName(std::string_view type) {
  if (type == "int") return "an integer";
  if (type == "float") return "a floating-point number";
  if (type == "bool") return "true or false";
  if (type == "null") return "null";
  if (type == "seq") return "a sequence";
  return "a mapping";
}

// The identity of a scalar key within its mapping: equal for keys that
// resolve to the same value; nothing for keys that cannot be compared.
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

// Walks a parsed document into the builder, checking what yaml-cpp lets
// through: repeated keys, core tags that do not fit, quoted scalars that the
// raw text never closes.
class YamlWalker {
 public:
  YamlWalker(std::string_view text, ValueBuilder& out) : text_(text), out_(out) {
    // yaml-cpp's marks count from after a byte-order mark.
    if (text_.starts_with("\xEF\xBB\xBF")) base_ = 3;
  }

  errors::Error Walk(const YAML::Node& node) {
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        break;
      case YAML::NodeType::Scalar: {
        auto [value, err] = Scalar(node);
        if (err) return err;
        return out_.Add(std::move(value));
      }
      case YAML::NodeType::Sequence:
        if (auto err = out_.Open(Value(List{}))) return err;
        for (const YAML::Node& child : node) {
          if (auto err = Walk(child)) return err;
        }
        return out_.Close();
      case YAML::NodeType::Map:
        return WalkMap(node);
    }
    return out_.Add(Value());
  }

 private:
  errors::Error WalkMap(const YAML::Node& node) {
    if (auto err = out_.Open(Value(Map{}))) return err;
    std::unordered_map<std::string, std::size_t> lines;  // key identity to the line of its first entry
    for (const auto& kv : node) {
      const YAML::Node& key = kv.first;
      if (!key.IsScalar() && !key.IsNull()) {
        if (auto err = Walk(key)) return err;
      } else {
        auto [value, err] = key.IsScalar() ? Scalar(key) : errors::Result<Value>{};
        if (err) return err;
        if (auto identity = KeyIdentity(value)) {
          const std::size_t line = key.Mark().line + 1;
          auto [it, fresh] = lines.try_emplace(std::move(*identity), line);
          if (!fresh) return Repeated(key, value, line, it->second);
        }
        if (auto add_err = out_.Add(std::move(value))) return add_err;
      }
      if (auto err = Walk(kv.second)) return err;
    }
    return out_.Close();
  }

  static errors::Error Repeated(const YAML::Node& key, const Value& value, std::size_t line, std::size_t first) {
    const std::string shown = value.type() == Value::Type::kString ? textfmt::Sprintf("%q", textfmt::Clipped{value.AsString()})
                              : key.IsScalar() && !key.Scalar().empty() ? key.Scalar()
                                                                        : std::string("null");
    return textfmt::Errorf(errors::Kind::kInvalid, "yaml: line %d: key %s already defined at line %d", line,
                           textfmt::Clipped{shown}, first);
  }

  errors::Result<Value> Scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    if (tag == "?") return {ResolvePlain(node.Scalar()), {}};  // plain, untagged
    if (auto err = CheckClosed(node.Mark())) return {Value(), err};
    if (tag.rfind(kCoreTag, 0) != 0) return {Value(node.Scalar()), {}};  // quoted, block or custom-tagged: text
    const std::string_view type = std::string_view(tag).substr(kCoreTag.size());
    if (type == "str") return {Value(node.Scalar()), {}};
    Value value = ResolvePlain(node.Scalar());
    if (!FitsCoreTag(type, node.Scalar(), value)) {
      return {Value(), AtNode(node.Mark(), textfmt::Sprintf("text tagged !!%s is not %s", type, CoreTypeName(type)))};
    }
    return {std::move(value), {}};
  }

  // yaml-cpp takes a quoted scalar that the document never closes as if the
  // end closed it; the raw text at the scalar's mark tells. Each place is
  // read once, however many aliases lead to it.
  errors::Error CheckClosed(const YAML::Mark& mark) {
    if (mark.is_null() || mark.pos < 0) return {};
    std::size_t p = base_ + static_cast<std::size_t>(mark.pos);
    if (p >= text_.size() || !checked_.insert(p).second) return {};
    // Past the properties ("!tag", "&anchor") in front of the scalar.
    while (p < text_.size() && (text_[p] == '!' || text_[p] == '&')) {
      while (p < text_.size() && text_[p] != ' ' && text_[p] != '\t' && text_[p] != '\n' && text_[p] != '\r') ++p;
      while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t' || text_[p] == '\n' || text_[p] == '\r')) ++p;
    }
    if (p >= text_.size() || (text_[p] != '"' && text_[p] != '\'')) return {};
    const char quote = text_[p];
    for (std::size_t i = p + 1; i < text_.size(); ++i) {
      if (quote == '"' && text_[i] == '\\') {
        ++i;
      } else if (text_[i] == quote) {
        if (quote == '\'' && i + 1 < text_.size() && text_[i + 1] == '\'') {
          ++i;
        } else {
          return {};
        }
      }
    }
    return AtNode(mark, quote == '"' ? "double-quoted text not closed before the end of the document"
                                     : "single-quoted text not closed before the end of the document");
  }

  const std::string_view text_;
  std::size_t base_ = 0;
  ValueBuilder& out_;
  std::unordered_set<std::size_t> checked_;
};

errors::Result<Value> FromJson(std::string_view text, JsonExtent extent) {
  ValueBuilder builder(ValueBuilder::RepeatedKeys::kLastWins, kMaxDepth);
  if (auto err = ReadJson(text, builder, extent)) return {Value(), err};
  return {builder.Take(), {}};
}

}  // namespace

errors::Result<Value> ParseYaml(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes) {
    return {Value(), textfmt::Errorf(errors::Kind::kInvalid, "document of %d bytes is larger than the limit of %d bytes",
                                     text.size(), max_bytes)};
  }
  if (const auto deep = FindNestedDeeper(text, kMaxYamlDepth)) {
    return {Value(), textfmt::Errorf(errors::Kind::kInvalid, "yaml: line %d, column %d: document nested deeper than %d levels",
                                     deep->line, deep->column, kMaxYamlDepth)};
  }
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return {Value(), YamlSyntaxError(e)};
  } catch (const std::exception& e) {
    return {Value(), errors::Error(errors::Kind::kInvalid, std::string("yaml: ") + e.what())};
  }
  ValueBuilder builder(ValueBuilder::RepeatedKeys::kKeepEach, kMaxYamlDepth);
  if (auto err = YamlWalker(text, builder).Walk(root)) return {Value(), err};
  return {builder.Take(), {}};
}

errors::Result<Value> ParseJson(std::string_view text) { return FromJson(text, JsonExtent::kWhole); }

errors::Result<Value> ParseFirstJson(std::string_view text) {
  return FromJson(text, JsonExtent::kFirstValue);
}

}  // namespace reflect
