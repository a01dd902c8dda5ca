// URL query-component escaping: a blank becomes "+", and every byte other
// than an ASCII letter, a digit or one of "-", "_", ".", "~" becomes "%" and
// two upper-case hexadecimal digits. (curl's own escaping writes blanks as
// %20, which is why this is ours.)
#pragma once

#include <string>
#include <string_view>

namespace http {

std::string QueryEscape(std::string_view text);

}  // namespace http
