// The caller's name as printed in a log line.
#pragma once

#include <string>
#include <string_view>

namespace logs::detail {

// Turns a compiler's function signature (std::source_location::function_name)
// into the qualified name: no return type, no parameter lists, no template
// arguments list, no qualifiers, no anonymous namespaces. A lambda is named
// by the function it is in:
//   "std::pair<int, E> ns::F(int) const"            -> "ns::F"
//   "ns::{anonymous}::F(int)::<lambda(int)>"        -> "ns::F"
//   "static T ns::C::M(T) [with T = int]"           -> "ns::C::M"
//   "bool ns::C::operator<(const ns::C&) const"     -> "ns::C::operator<"
std::string CallerName(std::string_view signature);

}  // namespace logs::detail
