#include "pkg/redis/resp_command.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <string>
#include <vector>

namespace redis {
namespace {

// hiredis's own formatter, which the commands were written with before.
std::string HiredisFormat(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  char* cmd = nullptr;
  const int len = redisFormatCommandArgv(&cmd, static_cast<int>(argv.size()), argv.data(), lens.data());
  std::string out(cmd, static_cast<size_t>(len));
  redisFreeCommand(cmd);
  return out;
}

TEST(AppendCommandTest, SameBytesAsHiredis) {
  std::vector<std::string> many_args = {"ZADD", "playUser_a"};
  for (int i = 0; i < 12; ++i) many_args.insert(many_args.end(), {"1700000000", "user" + std::to_string(i)});
  const std::vector<std::vector<std::string>> cases = {
      {"PING"},
      {"EXPIRE", "playUser_b1_1", "172800"},
      {"ZADD", "playUser_", "1700000000", ""},                             // empty arguments
      {"SET", std::string("k\0\r\n$*", 6), std::string(1, '\0')},           // binary bytes, NUL, RESP marks
      {"SET", "big", std::string(123456, 'x')},                              // a six-digit length
      {"ZADD", "playUser_\xe7\x8e\xa9", "1700000000", "\xe5\xae\xb6\xff"},  // UTF-8 and a stray byte
      many_args,                                                            // a two-digit count
  };
  for (const auto& args : cases) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::string out = "*1\r\n$4\r\nPING\r\n";  // appended after what is there
    AppendCommand(out, views);
    EXPECT_EQ(out, "*1\r\n$4\r\nPING\r\n" + HiredisFormat(args)) << args[0] << " of " << args.size();
  }
}

}  // namespace
}  // namespace redis
