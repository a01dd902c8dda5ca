// scripts/run-local.sh in each of its modes, run as a user runs it: the stack
// comes up, a message produced with the printed kcat line is read back with
// the printed redis-cli line, and Ctrl-C stops the worker and then the stack.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "testing/process/process.h"
#include "testing/wait/eventually.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Process;

struct Mode {
  const char* name;
  std::map<std::string, std::string> env;
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

// The message of the test: playUser_2003 hashes to slot 14400, which the last
// of a 3-master cluster serves, so reading it from the first node needs the
// redirection that the printed line must follow.
constexpr char kMessage[] = R"({"playUsers":"2003,2001,2002"})";
constexpr char kKey[] = "playUser_2003";

// The line that follows header in the printed help, without its indent.
std::string LineAfter(const std::string& out, const std::string& header) {
  const auto at = out.find("\n" + header + "\n");
  if (at == std::string::npos) return "";
  const auto begin = out.find_first_not_of(' ', at + header.size() + 2);
  return out.substr(begin, out.find('\n', begin) - begin);
}

struct ShellRun {
  int status = -1;
  std::string out;
};

// A shell command line as the user would paste it, given stdin_text.
ShellRun Shell(const std::string& command, const std::string& stdin_text = "") {
  std::string line = command;
  if (!stdin_text.empty()) line = "printf '%s\\n' '" + stdin_text + "' | " + command;
  Process process(Process::Options{{"/bin/sh", "-c", line}, {}, {}, "", false});
  ShellRun run;
  run.status = process.Wait(60s).value_or(-1);
  run.out = process.Stdout() + process.Stderr();
  return run;
}

// Every process whose command line names dir or that holds a file under it.
std::vector<std::string> ProcessesUsing(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    bool uses = cmdline.find(dir) != std::string::npos;
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd.path(), link_ec).string().starts_with(dir + "/")) uses = true;
    }
    if (uses) found.push_back(pid + " " + cmdline);
  }
  return found;
}

class RunLocal : public ::testing::TestWithParam<Mode> {};

TEST_P(RunLocal, RecordsAMessageReadBackWithThePrintedLinesAndStopsEverythingOnCtrlC) {
  Process::Options options;
  options.argv = {"bash", std::string(TM_SOURCE_DIR) + "/scripts/run-local.sh"};
  options.cwd = TM_SOURCE_DIR;
  options.unset_env = {"KEEP_STATE", "REDIS_CLUSTER", "SECURE"};
  options.env = GetParam().env;
  options.die_with_parent = true;
  Process script(std::move(options));
  ASSERT_TRUE(script.Started()) << script.Stderr();
  // Ctrl-C: SIGINT to the script's process group, as a terminal sends it.
  const auto ctrl_c = [&] { ::kill(-script.Pid(), SIGINT); };
  // Killed outright the script would leave its stack running: Ctrl-C first.
  struct Interrupt {
    Process& script;
    std::function<void()> ctrl_c;
    ~Interrupt() {
      if (script.Wait(0ms)) return;
      ctrl_c();
      (void)script.Wait(120s);
    }
  } interrupt{script, ctrl_c};

  ASSERT_TRUE(script.WaitForStdout("Ctrl-C stops the worker in order, then the stack.\n", 300s))
      << script.Stdout() << script.Stderr();
  const std::string info = script.Stdout();
  std::smatch state_match;
  ASSERT_TRUE(std::regex_search(info, state_match, std::regex(R"(local stack \(state in (\S+)\):)"))) << info;
  const std::string state = state_match[1];

  const std::string produce = LineAfter(info, "produce a message:");
  const auto pipe = produce.find("| ");
  ASSERT_NE(pipe, std::string::npos) << info;
  const ShellRun produced = Shell(produce.substr(pipe + 2), kMessage);
  ASSERT_EQ(produced.status, 0) << produce << "\n" << produced.out;

  std::string read = LineAfter(info, "read a set:");
  const auto key_at = read.find("playUser_1001");
  ASSERT_NE(key_at, std::string::npos) << info;
  read.replace(key_at, std::string("playUser_1001").size(), kKey);
  ShellRun last;
  const bool recorded = testsupport::Eventually(
      [&] {
        last = Shell(read);
        std::istringstream lines(last.out);
        std::vector<std::string> words{std::istream_iterator<std::string>(lines), {}};
        return last.status == 0 && words.size() == 4 && words[0] == "2001" && words[2] == "2002" && words[1] == words[3];
      },
      120s);
  EXPECT_TRUE(recorded) << read << "\n" << last.out << "\n" << script.Stdout();

  ctrl_c();
  EXPECT_EQ(script.Wait(120s), 0) << script.StatusText() << "\n" << script.Stderr();
  EXPECT_TRUE(script.WaitForStdout("db close success!\n", 60s)) << script.Stdout();
  EXPECT_FALSE(std::filesystem::exists(state)) << state;
  EXPECT_EQ(ProcessesUsing(state), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, RunLocal,
                         ::testing::Values(Mode{"plain", {}}, Mode{"cluster", {{"REDIS_CLUSTER", "1"}}},
                                           Mode{"secure", {{"SECURE", "1"}}},
                                           Mode{"secure_cluster", {{"SECURE", "1"}, {"REDIS_CLUSTER", "1"}}}),
                         [](const ::testing::TestParamInfo<Mode>& param) { return std::string(param.param.name); });

}  // namespace
