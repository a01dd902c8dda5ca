#include "platform/reflect/documents.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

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

class YamlConverter {
 public:
  errors::Error Convert(const YAML::Node& node, Value& out, int depth) {
    if (depth > kMaxDepth) return TooDeep();
    if (++nodes_ > kMaxNodes) return TooLarge();
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        out = Value();
        return {};
      case YAML::NodeType::Scalar: {
        const std::string& tag = node.Tag();
        if (tag == "?" || tag.rfind("tag:yaml.org,2002:", 0) == 0) {
          out = tag == kStrTag ? Value(node.Scalar()) : ResolvePlain(node.Scalar());
        } else {
          out = Value(node.Scalar());  // quoted, block or custom-tagged: text
        }
        return {};
      }
      case YAML::NodeType::Sequence: {
        List list;
        list.reserve(node.size());
        for (const YAML::Node& child : node) {
          Value v;
          if (auto err = Convert(child, v, depth + 1)) return err;
          list.push_back(std::move(v));
        }
        out = Value(std::move(list));
        return {};
      }
      case YAML::NodeType::Map: {
        Map map;
        map.reserve(node.size());
        for (const auto& kv : node) {
          MapEntry e;
          if (auto err = Convert(kv.first, e.key, depth + 1)) return err;
          if (auto err = Convert(kv.second, e.value, depth + 1)) return err;
          map.push_back(std::move(e));
        }
        out = Value(std::move(map));
        return {};
      }
    }
    out = Value();
    return {};
  }

 private:
  std::size_t nodes_ = 0;
};

using Json = nlohmann::ordered_json;

class JsonConverter {
 public:
  errors::Error Convert(const Json& j, Value& out, int depth) {
    if (depth > kMaxDepth) return TooDeep();
    if (++nodes_ > kMaxNodes) return TooLarge();
    switch (j.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded: out = Value(); return {};
      case Json::value_t::boolean: out = Value(j.get<bool>()); return {};
      case Json::value_t::number_integer: out = Value(j.get<std::int64_t>()); return {};
      case Json::value_t::number_unsigned: out = Value(j.get<std::uint64_t>()); return {};
      case Json::value_t::number_float: out = Value(j.get<double>()); return {};
      case Json::value_t::string: out = Value(j.get_ref<const std::string&>()); return {};
      case Json::value_t::binary: out = Value(); return {};
      case Json::value_t::array: {
        List list;
        list.reserve(j.size());
        for (const Json& child : j) {
          Value v;
          if (auto err = Convert(child, v, depth + 1)) return err;
          list.push_back(std::move(v));
        }
        out = Value(std::move(list));
        return {};
      }
      case Json::value_t::object: {
        Map map;
        map.reserve(j.size());
        for (const auto& [key, child] : j.items()) {
          MapEntry e{Value(key), Value()};
          if (auto err = Convert(child, e.value, depth + 1)) return err;
          map.push_back(std::move(e));
        }
        out = Value(std::move(map));
        return {};
      }
    }
    out = Value();
    return {};
  }

 private:
  std::size_t nodes_ = 0;
};

std::pair<Value, errors::Error> FromJson(const Json& j) {
  Value out;
  JsonConverter converter;
  if (auto err = converter.Convert(j, out, 0)) return {Value(), err};
  return {std::move(out), {}};
}

}  // namespace

std::pair<Value, errors::Error> ParseYaml(std::string_view text) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const std::exception& e) {
    return {Value(), errors::Error(errors::Kind::kInvalid, e.what())};
  }
  Value out;
  YamlConverter converter;
  if (auto err = converter.Convert(root, out, 0)) return {Value(), err};
  return {std::move(out), {}};
}

std::pair<Value, errors::Error> ParseJson(std::string_view text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const std::exception& e) {
    return {Value(), errors::Error(errors::Kind::kInvalid, e.what())};
  }
  return FromJson(j);
}

std::pair<Value, errors::Error> ParseFirstJson(std::string_view text) {
  Json j;
  try {
    std::istringstream in{std::string(text)};
    in >> j;
  } catch (const std::exception& e) {
    return {Value(), errors::Error(errors::Kind::kInvalid, e.what())};
  }
  return FromJson(j);
}

}  // namespace reflect
