// A command in RESP, the request form every Redis server reads: an array of
// bulk strings, "*<count>\r\n" then "$<length>\r\n<argument>\r\n" for each
// argument; the same bytes as hiredis's redisFormatCommandArgv, which
// formats each length with sprintf and allocates every command.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace redis {

// Appends the command to out; arguments are binary-safe. At least one
// argument (the caller checks).
void AppendCommand(std::string& out, std::span<const std::string_view> args);

}  // namespace redis
