/*
 * Writes each count and length through a small stack buffer straight onto the caller's string, so
 * nothing is allocated beyond that string's own growth.
 */
#include "pkg/redis/resp_command.h"

#include <charconv>
#include <cstddef>

namespace redis {
namespace {

// "<mark><n>\r\n"
void AppendHeader(std::string& out, char mark, std::size_t n) {
  // The mark, up to 20 digits for a 64-bit size, then CR LF.
  char buf[1 + 20 + 2];
  buf[0] = mark;
  char* end = std::to_chars(buf + 1, buf + 21, n).ptr;
  *end++ = '\r';
  *end++ = '\n';
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

void AppendCommand(std::string& out, std::span<const std::string_view> args) {
  AppendHeader(out, '*', args.size());
  for (std::string_view a : args) {
    AppendHeader(out, '$', a.size());
    out.append(a).append("\r\n");
  }
}

}  // namespace redis
