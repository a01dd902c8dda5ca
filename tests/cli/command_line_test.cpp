// --help and --version of the worker and every tool, run as processes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cli/version.h"
#include "platform/textfmt/textfmt.h"
#include "testing/configservice/config_service.h"
#include "testing/configservice/fixture.h"
#include "testing/net/ports.h"
#include "testing/process/process.h"

namespace {

using namespace std::chrono_literals;

// A status of -1 means that the program gave no exit status within the wait, which no expected
// value here matches.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class CommandLine : public testsupport::ConfigServiceTest {
 protected:
  // Runs a program of <build>/bin with the worker's client settings pointing
  // at the fake configuration service.
  // With stdout set, its standard output goes there (through the shell's
  // redirection) instead of to the test.
  Outcome Start(const std::string& program, std::vector<std::string> args, const std::string& stdout_path = "") {
    testsupport::Process::Options options;
    // The shell takes the argument after the script as $0 and the rest as "$@": for mock-kafka
    // --help, $0 is the program's path and "$@" is --help. Because of exec the program replaces
    // the shell, so the status collected is the program's own. The path is pasted into the script
    // unquoted, so it must hold no spaces or shell characters.
    if (!stdout_path.empty()) options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >" + stdout_path};
    options.argv.push_back(testsupport::BinPath(program));
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = dir_.string();
    options.env = {{"confcenter_appid", "tablemates"},        {"confcenter_cluster", "default"},
                   {"confcenter_ip", service_->Address()},    {"confcenter_namespaces", "tablemates.yaml"},
                   {"confcenter_tagname", "yaml"},            {"confcenter_onenamespacemode", "1"}};
    testsupport::Process process(std::move(options));
    Outcome run;
    // Bounds the run, so a program that keeps serving instead of exiting shows up as status -1
    // rather than hanging the suite.
    const auto status = process.Wait(60s);
    run.status = status.value_or(-1);
    run.out = process.Stdout();
    run.err = process.Stderr();
    return run;
  }

};

TEST_F(CommandLine, WorkerAnswersHelpAndVersionBeforeAnythingStarts) {
  const std::string banner = "Version: 0.0.1\nBuildTime: Thu Nov  5 19:05:55 CST 2020\n\n";
  struct Case {
    std::vector<std::string> args;
    bool help;
  };
  // Unknown arguments are passed over, and of --version and --help the one given first decides:
  // the fourth case has both and expects the banner.
  const Case cases[] = {
      {{"--version"}, false},
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--bogus", "x", "--version", "--help"}, false},
      {{"--bogus", "--help"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome run = Start("tablemates", c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    if (c.help) {
      EXPECT_TRUE(run.out.starts_with("usage: tablemates")) << run.out;
      // Help and banner exclude each other, so the help text must not carry the version line.
      EXPECT_EQ(run.out.find("Version:"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out, banner);
    }
  }
  // Neither loaded the configuration.
  EXPECT_TRUE(service_->Requests().empty());
}

TEST_F(CommandLine, WorkerHelpNamesItsSettingsSignalsAndEndpoints) {
  const Outcome run = Start("tablemates", {"--help"});
  for (const char* text :
       {"--help", "--version", "confcenter_appid", "confcenter_cluster", "confcenter_namespaces", "confcenter_ip",
        "confcenter_tagname", "confcenter_onenamespacemode", "confcenter_secret", "TABLEMATES_ADMIN_ADDR",
        "TABLEMATES_MAX_USERS", "TABLEMATES_MAX_NAMESPACE_BYTES", "confcenter.json", "appId", "namespaceNames", "oneNamespaceMode",
        "enable_local_cache", "SIGINT", "SIGTERM", "/metrics", "/healthz", "/readyz"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

// A file that cannot be opened reads as empty text, so the searches made in it fail instead of
// passing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first word of every line of section (up to an empty line) in text.
std::set<std::string> SectionWords(const std::string& text, const std::string& section) {
  std::set<std::string> words;
  // The heading has to fill a whole line with a newline before it, so one on the very first line
  // of the text is not found. Without the heading the set stays empty.
  const auto start = text.find("\n" + section + "\n");
  if (start == std::string::npos) return words;
  // The 2 stands for the newlines around the heading: for "Environment:", 12 characters long,
  // reading begins 14 past start, at the first line below it.
  std::istringstream lines(text.substr(start + section.size() + 2));
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    // The stream takes its copy of the line before the extraction overwrites it with the first
    // word.
    std::istringstream(line) >> line;
    words.insert(line);
  }
  return words;
}

TEST_F(CommandLine, SettingsFileAndManPageListTheVariablesOfTheHelp) {
  const std::set<std::string> help = SectionWords(Start("tablemates", {"--help"}).out, "Environment:");
  // Guards the loop below, which would pass without checking a thing if the section were missing
  // or renamed.
  ASSERT_GE(help.size(), 9u);
  const std::string defaults = ReadFile(std::filesystem::path(TM_DEPLOY_DIR) / "tablemates.default");
  const std::string man = ReadFile(std::filesystem::path(TM_DEPLOY_DIR) / "tablemates.1");
  for (const std::string& name : help) {
    // The leading newline and the closing "=" pin the whole name, so a longer variable with the
    // same beginning does not count.
    EXPECT_NE(defaults.find("\n#" + name + "="), std::string::npos) << name << " missing in tablemates.default";
    EXPECT_NE(man.find("\n.B " + name + "\n"), std::string::npos) << name << " missing in tablemates.1";
  }
  // Commented out, every one of them, and none that the worker does not know.
  std::istringstream lines(defaults);
  for (std::string line; std::getline(lines, line);) {
    // Prose has a space after the "#", while a commented-out setting has its name there directly;
    // only the latter goes on to the checks.
    if (line.empty() || line.starts_with("# ") || line == "#") continue;
    ASSERT_TRUE(line.starts_with("#")) << "not commented: " << line;
    // Cuts out the name between "#" and "=": in "#confcenter_ip=" the "=" is at 14, so 13
    // characters are taken from position 1. This is the reverse of the check above, from the file
    // back to the help.
    EXPECT_TRUE(help.contains(line.substr(1, line.find('=') - 1))) << line;
  }
}

TEST_F(CommandLine, WorkerIgnoresOtherArguments) {
  // A configuration with only a main MySQL section: start-up runs as without
  // arguments and ends at the check of what it needs.
  const testsupport::ClosedPort closed;
  service_->Release("tablemates.yaml",
                    {{"content", textfmt::Sprintf("mysql:\n  host: %s\n  database: club\n", closed.Address())}});
  const Outcome run = Start("tablemates", {"--bogus", "-v", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.starts_with(cli::Banner())) << run.out;
  // The search begins at 1 to step over the banner that opens the output at 0.
  EXPECT_EQ(run.out.find("Version:", 1), std::string::npos) << "the banner twice";
  EXPECT_NE(run.out.find("server start failed: configuration lacks mysql_zhanji, redis, kafka ("), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("usage:"), std::string::npos);
}

// The tools, and the benchmarks where they are built.
std::vector<std::string> Tools() {
  // Both the option test and the failed-output test run over this list, so a program added here
  // must meet the expectations of both.
  std::vector<std::string> tools = {"mock-kafka", "dev-config-server", "print-api-doc"};
#ifdef TM_BENCH_BUILT
  tools.insert(tools.end(), {"bench_logger", "bench_recorder", "bench_select", "bench_e2e", "bench_scale"});
#endif
  return tools;
}

TEST_F(CommandLine, ToolsAnswerHelpAndVersionAndNameThemselvesInErrors) {
  for (const std::string& tool : Tools()) {
    SCOPED_TRACE(tool);
    const Outcome help = Start(tool, {"--help"});
    EXPECT_EQ(help.status, 0);
    // The name must be followed by a space or a line end, so a program that announces itself by a
    // longer name fails.
    EXPECT_TRUE(help.out.starts_with("usage: " + tool + " ") || help.out.starts_with("usage: " + tool + "\n"))
        << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);

    const Outcome version = Start(tool, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, tool + " 0.0.1\n");

    // A usage error is status 2 with the message on standard error alone, which keeps it apart
    // from the status 1 of a failed write.
    const Outcome bad = Start(tool, {"--x"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(bad.err.starts_with(tool + ": unknown option --x\nusage: " + tool)) << bad.err;
  }
  const Outcome missing = Start("mock-kafka", {"--topic"});
  EXPECT_TRUE(missing.err.starts_with("mock-kafka: --topic wants a value\n")) << missing.err;
  const Outcome listen = Start("dev-config-server", {"--listen", "nowhere"});
  EXPECT_TRUE(listen.err.starts_with("dev-config-server: bad --listen")) << listen.err;
}

// Writes to /dev/full fail with "no space left" although opening it succeeds, so the programs
// start normally and meet the error only when their output is written. Each must notice this and
// exit with status 1.
TEST_F(CommandLine, OutputThatCannotBeWrittenEndsWithStatusOneAndALineOnStandardError) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Case> cases;
  for (const std::string& program : Tools()) {
    cases.push_back({program, {"--help"}});
    cases.push_back({program, {"--version"}});
  }
  cases.push_back({"tablemates", {"--help"}});
  cases.push_back({"tablemates", {"--version"}});
  // What the tools print when they run: the document, the address to use.
  cases.push_back({"print-api-doc", {}});
  cases.push_back({"mock-kafka", {}});
  // Port 0 lets the system pick a free port. This server and mock-kafka would otherwise go on
  // serving, so the case also shows that they give up when their address cannot be printed.
  cases.push_back({"dev-config-server", {"--listen", "127.0.0.1:0", "--dir", "."}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + (c.args.empty() ? "" : " " + c.args.front()));
    const Outcome run = Start(c.program, c.args, "/dev/full");
    EXPECT_EQ(run.status, 1) << run.err;
    // A search rather than a comparison, so other lines on standard error are allowed around this
    // one.
    EXPECT_NE(run.err.find(c.program + ": cannot write standard output: No space left on device\n"), std::string::npos)
        << run.err;
  }
  EXPECT_TRUE(service_->Requests().empty()) << "the worker loaded its configuration";
}

}  // namespace
