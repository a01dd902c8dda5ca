// A small text-template engine.
//
// Text passes through unchanged except for actions between "{{" and "}}":
//   {{.Title}}             the field Title of the data, inserted as it is
//   {{.Info.Title}}        a field of a field
//   {{.}}                  the data itself
//   {{ marshal .Schemes }} the named function called with one field, its
//                          result inserted as it is
// Nothing is escaped. Parsing fails on an unclosed action, an unknown
// function, a wrong number of arguments or anything else in an action;
// executing fails on a field the data does not have and on a function that
// reports an error. Both come back as errors::Error, never thrown.
//
//   texttemplate::Template t("greeting");
//   t.Funcs({{"marshal", Marshal}});
//   if (auto err = t.Parse(text)) ...
//   auto [out, err] = t.Execute(record);   // record has a field table
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/reflect/fields.h"
#include "platform/texttemplate/value.h"

namespace texttemplate {

// A template function: one argument in, the text to insert out.
using Func = std::function<errors::Result<std::string>(const Value&)>;
using FuncMap = std::map<std::string, Func, std::less<>>;

class Template {
 public:
  explicit Template(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }

  // Adds functions the actions may call. Parse resolves names, so functions
  // must be added before it.
  Template& Funcs(FuncMap funcs);

  // Parses text, replacing what an earlier Parse left. On failure the
  // template stays unparsed.
  errors::Error Parse(std::string_view text);

  // Fills the parsed template with data.
  errors::Result<std::string> Execute(const Value& data) const;

  template <reflect::Described T>
  errors::Result<std::string> Execute(const T& data) const {
    return Execute(ToValue(data));
  }

 private:
  struct Node {
    std::string text;                 // literal text, when no action
    bool action = false;
    std::string source;               // the action as written, for messages
    std::size_t line = 0;
    std::size_t column = 0;
    std::string func;                 // the function called; empty: none
    std::vector<std::string> field;   // field path; empty: the data itself
  };

  static Node TextNode(std::string_view text);
  errors::Error ParseAction(std::string_view body, Node& node) const;
  errors::Error ExecError(const Node& node, std::string_view what) const;

  std::string name_;
  FuncMap funcs_;
  std::vector<Node> nodes_;
  bool parsed_ = false;
};

}  // namespace texttemplate
