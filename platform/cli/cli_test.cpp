/*
 * Checks the command line reader with tables of arguments and expected results, then the version
 * texts. Parse is tested for what it accepts and for the exact wording of its errors, Scan for its
 * tolerance of arguments that Parse refuses. A new case is normally one more table row.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/command_line.h"
#include "platform/cli/version.h"

namespace cli {
namespace {

// The option names Parse is told about; another name such as "--x" must be refused.
constexpr std::string_view kWithValue[] = {"--topic", "--brokers"};

// Flattens the options in order, so one string compares names, values and sequence. Both "--topic
// a" and "--topic=a" become "--topic=a", and an empty value still shows its "=".
std::string Joined(const CommandLine& line) {
  std::string out;
  for (const Option& o : line.options) {
    if (!out.empty()) out += ' ';
    out += o.name + "=" + o.value;
  }
  return out;
}

TEST(Parse, Accepted) {
  struct Case {
    std::vector<std::string_view> args;
    Request request;
    std::string options;
  };
  const Case cases[] = {
      {{}, Request::kRun, ""},
      {{"--topic", "a", "--brokers=2", "--topic", "b"}, Request::kRun, "--topic=a --brokers=2 --topic=b"},
      {{"--topic="}, Request::kRun, "--topic="},
      {{"--topic", "--brokers"}, Request::kRun, "--topic=--brokers"},
      {{"--topic=a=b"}, Request::kRun, "--topic=a=b"},
      // --help and --version answer whatever follows, also a bad argument.
      {{"--help", "--bogus"}, Request::kHelp, ""},
      {{"-h"}, Request::kHelp, ""},
      {{"--topic", "a", "--version", "--help"}, Request::kVersion, "--topic=a"},
  };
  for (const Case& c : cases) {
    auto [line, err] = Parse(c.args, kWithValue);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(Joined(line), c.options);
  }
}

// Arguments are read from left to right, so "--bogus" fails before "--help" is reached. "--help=1"
// isn't the exact flag and is treated as an option of that name, which the list lacks.
TEST(Parse, Rejected) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--x"}, "unknown option --x"},
      {{"--x=1"}, "unknown option --x"},
      {{"--topic"}, "--topic wants a value"},
      {{"extra"}, "unexpected argument extra"},
      {{"--bogus", "--help"}, "unknown option --bogus"},
      {{"--help=1"}, "unknown option --help"},
  };
  for (const Case& c : cases) {
    auto [line, err] = Parse(c.args, kWithValue);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
  }
}

// Only exact flags count here: "--help=1" and "-help" are passed over, and "--bogus" doesn't stop
// the search as it does in Parse. When both flags are present, the earlier one wins.
TEST(Scan, FirstOfHelpOrVersionAndNothingElse) {
  struct Case {
    std::vector<std::string_view> args;
    Request request;
  };
  const Case cases[] = {
      {{}, Request::kRun},
      {{"--bogus", "x", "--help=1", "-help"}, Request::kRun},
      {{"--bogus", "--version"}, Request::kVersion},
      {{"-h", "--version"}, Request::kHelp},
      {{"--version", "--help"}, Request::kVersion},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.args), c.request);
}

TEST(Version, BannerOfThisBuild) {
  // Pins the whole banner, including the spacing of the date and the closing empty line.
  EXPECT_EQ(Banner(), "Version: 0.0.1\nBuildTime: Thu Nov  5 19:05:55 CST 2020\n\n");
  EXPECT_EQ(VersionLine(Tool{"mock-kafka", ""}), "mock-kafka 0.0.1\n");
}

}  // namespace
}  // namespace cli
