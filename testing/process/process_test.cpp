#include "testing/process/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/process/program.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

TEST(FindProgram, NamesTheProgramItCannotStart) {
  const std::string plain_file =
      (std::filesystem::temp_directory_path() / ("tm-not-executable-" + std::to_string(::getpid()))).string();
  std::ofstream(plain_file) << "#!/bin/sh\n";
  ::chmod(plain_file.c_str(), 0644);

  struct Case {
    std::string program;
    errors::Kind kind;
    std::string text;
  };
  for (const Case& c : {
           Case{"/nonexistent/redis-server", errors::Kind::kNotFound, "cannot start /nonexistent/redis-server: not found"},
           Case{"tm-no-such-server", errors::Kind::kNotFound, "cannot start tm-no-such-server: not found on PATH"},
           Case{plain_file, errors::Kind::kInvalid, "cannot start " + plain_file + ": not an executable file"},
           Case{"/tmp", errors::Kind::kInvalid, "cannot start /tmp: not an executable file"},
       }) {
    auto [path, err] = FindProgram(c.program);
    EXPECT_EQ(err.kind(), c.kind) << c.program;
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_EQ(path, "");
  }
  std::filesystem::remove(plain_file);

  auto [sh, err] = FindProgram("sh");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(sh.ends_with("/sh")) << sh;
}

TEST(Process, RunsABareNameFromPathAndReportsAMissingProgramByName) {
  // Whatever the child wrote is there as soon as Wait has seen it end.
  Process sh({{"sh", "-c", "i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done; echo last >&2; exit 3"},
              {}, {}, ""});
  ASSERT_TRUE(sh.Started()) << sh.Stderr();
  EXPECT_EQ(sh.Wait(10s), 3);
  EXPECT_TRUE(sh.Stdout().ends_with("line2999\n")) << sh.Stdout().size();
  EXPECT_EQ(sh.Stderr(), "last\n");

  Process missing({{"/nonexistent/mariadbd", "--help"}, {}, {}, ""});
  EXPECT_FALSE(missing.Started());
  EXPECT_EQ(missing.Stderr(), "cannot start /nonexistent/mariadbd: not found");
  EXPECT_EQ(missing.Wait(0ms), std::nullopt);
}

}  // namespace
}  // namespace testsupport
