#include "platform/texttemplate/template.h"

#include <algorithm>

#include "platform/textfmt/textfmt.h"

namespace texttemplate {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Letters, digits and underscore; bytes of multi-byte UTF-8 characters count
// as letters so that non-ASCII names work.
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u >= 0x80;
}

bool IsName(std::string_view word) {
  if (word.empty() || (word[0] >= '0' && word[0] <= '9')) return false;
  return std::all_of(word.begin(), word.end(), IsNameChar);
}

std::vector<std::string_view> SplitWords(std::string_view body) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < body.size()) {
    while (i < body.size() && IsSpace(body[i])) ++i;
    std::size_t start = i;
    while (i < body.size() && !IsSpace(body[i])) ++i;
    if (i > start) words.push_back(body.substr(start, i - start));
  }
  return words;
}

// ".A.B" gives {"A", "B"}, "." gives {}; false when word is no field path.
bool ParseFieldPath(std::string_view word, std::vector<std::string>& path) {
  if (word.empty() || word[0] != '.') return false;
  path.clear();
  if (word == ".") return true;
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i] != '.') return false;
    std::size_t start = ++i;
    while (i < word.size() && word[i] != '.') ++i;
    std::string_view name = word.substr(start, i - start);
    if (!IsName(name)) return false;
    path.emplace_back(name);
  }
  return true;
}

std::size_t CountLines(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

Template::Node Template::TextNode(std::string_view text) {
  Node node;
  node.text = std::string(text);
  return node;
}

Template& Template::Funcs(FuncMap funcs) {
  for (auto& [name, fn] : funcs) funcs_.insert_or_assign(name, std::move(fn));
  return *this;
}

errors::Error Template::Parse(std::string_view text) {
  parsed_ = false;
  nodes_.clear();
  std::vector<Node> nodes;
  std::size_t line = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) {
      nodes.push_back(TextNode(text.substr(pos)));
      break;
    }
    if (open > pos) nodes.push_back(TextNode(text.substr(pos, open - pos)));
    line += CountLines(text.substr(pos, open - pos));
    const std::size_t line_start = text.rfind('\n', open);
    const std::size_t column = line_start == std::string_view::npos ? open + 1 : open - line_start;

    const std::size_t body_start = open + kOpen.size();
    const std::size_t close = text.find(kClose, body_start);
    if (close == std::string_view::npos) {
      return textfmt::Errorf(errors::Kind::kInvalid, "template: %s:%d: unclosed action", name_, line);
    }
    Node node;
    node.action = true;
    node.source = std::string(text.substr(open, close + kClose.size() - open));
    node.line = line;
    node.column = column;
    if (auto err = ParseAction(text.substr(body_start, close - body_start), node)) return err;
    line += CountLines(text.substr(body_start, close - body_start));
    nodes.push_back(std::move(node));
    pos = close + kClose.size();
  }
  nodes_ = std::move(nodes);
  parsed_ = true;
  return {};
}

errors::Error Template::ParseAction(std::string_view body, Node& node) const {
  auto fail = [&](std::string_view what) {
    return textfmt::Errorf(errors::Kind::kInvalid, "template: %s:%d: %s", name_, node.line, what);
  };
  const std::vector<std::string_view> words = SplitWords(body);
  if (words.empty()) return fail("missing value for command");

  std::size_t next = 0;
  if (words[0][0] != '.') {
    if (!IsName(words[0])) return fail(textfmt::Sprintf("unexpected %q in command", words[0]));
    if (funcs_.find(words[0]) == funcs_.end()) {
      return fail(textfmt::Sprintf("function %q not defined", words[0]));
    }
    node.func = std::string(words[0]);
    if (words.size() != 2) {
      return fail(textfmt::Sprintf("wrong number of args for %s: want 1 got %d", node.func,
                                   words.size() - 1));
    }
    next = 1;
  } else if (words.size() > 1) {
    return fail(textfmt::Sprintf("can't give argument to non-function %s", words[0]));
  }
  if (!ParseFieldPath(words[next], node.field)) {
    return fail(textfmt::Sprintf("unexpected %q in operand", words[next]));
  }
  return {};
}

errors::Error Template::ExecError(const Node& node, std::string_view what) const {
  return textfmt::Errorf(errors::Kind::kInvalid, "template: %s:%d:%d: executing %q at <%s>: %s",
                         name_, node.line, node.column, name_, node.source, what);
}

errors::Result<std::string> Template::Execute(const Value& data) const {
  if (!parsed_) {
    return {"", textfmt::Errorf(errors::Kind::kState,
                                "template: %s: %q is an incomplete or empty template", name_,
                                name_)};
  }
  std::string out;
  for (const Node& node : nodes_) {
    if (!node.action) {
      out.append(node.text);
      continue;
    }
    const Value* value = &data;
    for (const std::string& name : node.field) {
      if (value->is_null()) {
        return {"", ExecError(node, textfmt::Sprintf("nil pointer evaluating field %s", name))};
      }
      const Value* inner = Field(*value, name);
      if (inner == nullptr) {
        return {"", ExecError(node, textfmt::Sprintf("can't evaluate field %s in type %s", name,
                                                      KindName(*value)))};
      }
      value = inner;
    }
    if (node.func.empty()) {
      TextFormat(out, textfmt::Spec{}, *value);
      continue;
    }
    const auto fn = funcs_.find(node.func);
    auto [text, err] = fn->second(*value);
    if (err) {
      return {"", errors::Error(err.kind(), ExecError(node, textfmt::Sprintf(
                                                                "error calling %s: %s", node.func,
                                                                err.Text()))
                                                .Text())};
    }
    out.append(text);
  }
  return {std::move(out), {}};
}

}  // namespace texttemplate
