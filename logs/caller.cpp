#include "logs/caller.h"

#include <cstddef>

namespace logs::detail {
namespace {

constexpr std::string_view kOperator = "operator";
constexpr std::string_view kLambda = "<lambda";
// How GCC and Clang name an anonymous namespace.
constexpr std::string_view kAnonymousScopes[] = {"{anonymous}::", "(anonymous namespace)::"};

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Index just past the bracket that closes the one at open (any of ( < [ {).
std::size_t SkipGroup(std::string_view s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == '>' || c == ']' || c == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return s.size();
}

// At s[i] == "operator": the index of the parameter list that follows the
// operator's symbol or type ("operator()" "operator<<" "operator bool").
std::size_t OperatorParams(std::string_view s, std::size_t i) {
  std::size_t j = i + kOperator.size();
  if (s.substr(j, 2) == "()") return j + 2;
  while (j < s.size() && s[j] != '(') ++j;
  return j;
}

bool OperatorAt(std::string_view s, std::size_t i) {
  return s.substr(i, kOperator.size()) == kOperator && (i == 0 || !IsWordChar(s[i - 1])) &&
         (i + kOperator.size() >= s.size() || !IsWordChar(s[i + kOperator.size()]));
}

void EraseAll(std::string& name, std::string_view part) {
  for (std::size_t at = name.find(part); at != std::string::npos; at = name.find(part, at)) {
    name.erase(at, part.size());
  }
}

}  // namespace

std::string CallerName(std::string_view s) {
  if (const std::size_t with = s.find(" [with "); with != std::string_view::npos) {
    s = s.substr(0, with);
  }
  std::string name;
  std::size_t start = 0;  // where the current name segment began in s
  std::size_t i = 0;
  bool in_function = false;  // the segments so far end with a function's parameter list
  while (i < s.size()) {
    const char c = s[i];
    if (OperatorAt(s, i)) {
      i = OperatorParams(s, i);
      continue;
    }
    if (s.substr(i, kLambda.size()) == kLambda) {
      // A lambda inside a function is named by the function; one outside
      // any function (a namespace-scope initializer) keeps its mark.
      if (!in_function) {
        name.append(s.substr(start, i - start));
        name.append("<lambda>");
        in_function = true;
      }
      i = SkipGroup(s, i);
      start = i;
      continue;
    }
    if (c == '(' && (i == start || (i >= 2 && s.substr(i - 2, 2) == "::"))) {
      // A bracketed scope name such as "(anonymous namespace)".
      i = SkipGroup(s, i);
      continue;
    }
    if (c == '<' || c == '[' || c == '{') {
      // Template arguments, or a scope name such as "{anonymous}": kept whole.
      i = SkipGroup(s, i);
      continue;
    }
    if (c == ' ' && name.empty()) {
      // A blank outside brackets ends the return type or a specifier.
      start = ++i;
      continue;
    }
    if (c == '(') {
      // The parameter list of the current segment.
      name.append(s.substr(start, i - start));
      i = SkipGroup(s, i);
      if (s.substr(i, 2) != "::") {
        start = s.size();
        break;
      }
      in_function = true;
      start = i;
      continue;
    }
    if (IsWordChar(c)) in_function = false;
    ++i;
  }
  name.append(s.substr(start));
  for (std::string_view scope : kAnonymousScopes) EraseAll(name, scope);
  return name;
}

}  // namespace logs::detail
