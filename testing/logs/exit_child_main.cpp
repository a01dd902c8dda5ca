// Logs to a file and leaves at once: by returning from main or by exit().
#include <cstdlib>
#include <string_view>

#include "logs/logs.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  logs::Init(argv[1], "child", logs::kLevelInfo, true);
  for (int i = 0; i < 300; ++i) logs::Infof("filler %d", i);
  logs::Errorf("start-up failed: %s", "no redis");
  if (std::string_view(argv[2]) == "exit") std::exit(3);
  return 3;
}
