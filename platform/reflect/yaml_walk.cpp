#include "platform/reflect/yaml_walk.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/reflect/documents.h"
#include "platform/reflect/value_builder.h"
#include "platform/textfmt/clip.h"
#include "platform/textfmt/textfmt.h"

namespace reflect {
namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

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

bool IsCollection(const YamlEvent& e) {
  return e.kind == YamlEvent::Kind::kSequence || e.kind == YamlEvent::Kind::kMap;
}

// What one value costs the alias budget besides its text.
constexpr std::size_t kValueBytes = sizeof(Value);

// Walks a document's events into the builder, checking what yaml-cpp lets
// through: repeated keys, core tags that do not fit, quoted scalars that the
// raw text never closes; and reading aliases again within the budget.
class YamlWalker {
 public:
  YamlWalker(std::string_view text, const std::vector<YamlEvent>& events, std::size_t budget, ValueBuilder& out)
      : text_(text), events_(events), budget_(budget), out_(out) {
    // yaml-cpp's marks count from after a byte-order mark.
    if (text_.starts_with("\xEF\xBB\xBF")) base_ = 3;
  }

  // The node whose first event is at i; i ends past its last one.
  errors::Error Node(std::size_t& i) {
    const YamlEvent& e = events_[i];
    switch (e.kind) {
      case YamlEvent::Kind::kAlias: {
        ++i;
        std::size_t at = e.link;
        return Expanded(e, [&] { return Node(at); });
      }
      case YamlEvent::Kind::kScalar: {
        ++i;
        auto [value, err] = Scalar(e);
        if (err) return err;
        if (auto charge_err = Charge(kValueBytes + e.text.size())) return charge_err;
        return out_.Add(std::move(value));
      }
      case YamlEvent::Kind::kSequence: {
        if (auto err = Charge(kValueBytes)) return err;
        if (auto err = out_.Open(Value(List{}))) return err;
        for (++i; events_[i].kind != YamlEvent::Kind::kEnd;) {
          if (auto err = Node(i)) return err;
        }
        ++i;
        return out_.Close();
      }
      case YamlEvent::Kind::kMap:
        return Mapping(i);
      case YamlEvent::Kind::kNull:
      case YamlEvent::Kind::kEnd:
        break;
    }
    ++i;
    if (auto err = Charge(kValueBytes)) return err;
    return out_.Add(Value());
  }

 private:
  // Runs walk as the reading of alias: what it makes is charged.
  template <class F>
  errors::Error Expanded(const YamlEvent& alias, F walk) {
    if (expanding_ == 0) alias_ = alias.mark;
    ++expanding_;
    errors::Error err = walk();
    --expanding_;
    return err;
  }

  errors::Error Charge(std::size_t bytes) {
    if (expanding_ == 0) return {};
    spent_ += bytes;
    if (spent_ <= budget_) return {};
    return YamlErrorAt(alias_, textfmt::Sprintf("aliases expand beyond the budget of %d bytes", budget_));
  }

  // The event of the node that e stands for: itself, or its alias's anchor's.
  const YamlEvent& Resolved(const YamlEvent& e) const {
    return e.kind == YamlEvent::Kind::kAlias ? events_[e.link] : e;
  }

  errors::Error Mapping(std::size_t& i) {
    if (auto err = Charge(kValueBytes)) return err;
    if (auto err = out_.Open(Value(Map{}))) return err;
    std::unordered_map<std::string, std::size_t> lines;  // key identity to the line of its first entry
    for (++i; events_[i].kind != YamlEvent::Kind::kEnd;) {
      const YamlEvent& written = events_[i];
      const YamlEvent& key = Resolved(written);
      if (IsCollection(key)) {
        if (auto err = Node(i)) return err;
      } else {
        auto [value, err] = key.kind == YamlEvent::Kind::kScalar ? Scalar(key) : errors::Result<Value>{};
        if (err) return err;
        if (auto identity = KeyIdentity(value)) {
          const std::size_t line = static_cast<std::size_t>(written.mark.line) + 1;
          auto [it, fresh] = lines.try_emplace(std::move(*identity), line);
          if (!fresh) return Repeated(key, value, line, it->second);
        }
        ++i;
        if (written.kind == YamlEvent::Kind::kScalar && written.tag == "?" && written.text == "<<") {
          if (auto merge_err = MergeSource(events_[i])) return merge_err;
          out_.MergeNext();
          if (auto merge_err = Node(i)) return merge_err;
          continue;
        }
        const std::size_t bytes = kValueBytes + key.text.size();
        auto charged = written.kind == YamlEvent::Kind::kAlias ? Expanded(written, [&] { return Charge(bytes); })
                                                                 : Charge(bytes);
        if (charged) return charged;
        if (auto add_err = out_.Add(std::move(value))) return add_err;
      }
      if (auto err = Node(i)) return err;
    }
    ++i;
    return out_.Close();
  }

  // The value of a merge key must be a mapping or a list of mappings.
  errors::Error MergeSource(const YamlEvent& written) const {
    const YamlEvent& node = Resolved(written);
    if (node.kind == YamlEvent::Kind::kMap) return {};
    if (node.kind == YamlEvent::Kind::kSequence) {
      const std::size_t end = node.link;
      for (std::size_t j = static_cast<std::size_t>(&node - events_.data()) + 1; j < end;) {
        const YamlEvent& element = events_[j];
        if (Resolved(element).kind != YamlEvent::Kind::kMap) {
          return YamlErrorAt(element.mark, "a merge key (<<) takes a mapping or a list of mappings");
        }
        j = IsCollection(element) ? element.link + 1 : j + 1;
      }
      return {};
    }
    return YamlErrorAt(written.mark, "a merge key (<<) takes a mapping or a list of mappings");
  }

  static errors::Error Repeated(const YamlEvent& key, const Value& value, std::size_t line, std::size_t first) {
    const std::string shown = value.type() == Value::Type::kString ? textfmt::Sprintf("%q", textfmt::Clipped{value.AsString()})
                              : key.kind == YamlEvent::Kind::kScalar && !key.text.empty() ? key.text
                                                                                          : std::string("null");
    return textfmt::Errorf(errors::Kind::kInvalid, "yaml: line %d: key %s already defined at line %d", line,
                           textfmt::Clipped{shown}, first);
  }

  errors::Result<Value> Scalar(const YamlEvent& e) {
    const std::string& tag = e.tag;
    if (tag == "?") return {ResolvePlain(e.text), {}};  // plain, untagged
    if (auto err = CheckClosed(e.mark)) return {Value(), err};
    if (tag.rfind(kCoreTag, 0) != 0) return {Value(e.text), {}};  // quoted, block or custom-tagged: text
    const std::string_view type = std::string_view(tag).substr(kCoreTag.size());
    if (type == "str") return {Value(e.text), {}};
    Value value = ResolvePlain(e.text);
    if (!FitsCoreTag(type, e.text, value)) {
      return {Value(), YamlErrorAt(e.mark, textfmt::Sprintf("text tagged !!%s is not %s", type, CoreTypeName(type)))};
    }
    return {std::move(value), {}};
  }

  // yaml-cpp takes a quoted scalar that the document never closes as if the
  // end closed it; the raw text at the scalar's mark tells. Each place is
  // read once, however many aliases lead to it.
  errors::Error CheckClosed(const YamlMark& mark) {
    if (mark.pos < 0) return {};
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
    return YamlErrorAt(mark, quote == '"' ? "double-quoted text not closed before the end of the document"
                                          : "single-quoted text not closed before the end of the document");
  }

  const std::string_view text_;
  const std::vector<YamlEvent>& events_;
  const std::size_t budget_;
  ValueBuilder& out_;
  std::size_t base_ = 0;
  std::unordered_set<std::size_t> checked_;
  int expanding_ = 0;   // aliases being read, one inside another
  YamlMark alias_;      // the outermost of them
  std::size_t spent_ = 0;
};

}  // namespace

errors::Result<Value> WalkYaml(std::string_view text, const std::vector<YamlEvent>& events, std::size_t alias_budget) {
  if (events.empty()) return {Value(), {}};
  ValueBuilder builder(ValueBuilder::RepeatedKeys::kKeepEach, kMaxYamlDepth);
  std::size_t i = 0;
  if (auto err = YamlWalker(text, events, alias_budget, builder).Node(i)) return {Value(), err};
  return {builder.Take(), {}};
}

}  // namespace reflect
