// --help and --version of the worker and every tool, run as processes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

// What one finished run left behind; a status of -1 means that no exit status was obtained.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs each program to its end and captures what it printed. The fake service records the requests
// made to it, so a test can tell from an empty list that the worker never asked for its
// configuration.
class CommandLine : public testsupport::ConfigServiceTest {
 protected:
  // Runs a program of <build>/bin with the worker's client settings pointing
  // at the fake configuration service.
  // With stdout set, its standard output goes there (through the shell's
  // redirection) instead of to the test.
  // With stdin set, its standard input comes from that file; env is added to
  // (or replaces) the settings, unset_env removed from them.
  Outcome Start(const std::string& program, std::vector<std::string> args, const std::string& stdout_path = "",
                const std::string& stdin_path = "", const std::map<std::string, std::string>& env = {},
                const std::vector<std::string>& unset_env = {}) {
    testsupport::Process::Options options;
    std::string redirect;
    // The paths become part of a shell script unquoted, so they must hold no spaces or other
    // characters special to the shell.
    if (!stdout_path.empty()) redirect += " >" + stdout_path;
    if (!stdin_path.empty()) redirect += " <" + stdin_path;
    // After -c and the script, sh takes the next argument as $0 and the rest as $@, so the
    // program's path and its arguments pass through with their spaces intact. For stdout_path
    // "/dev/full" the script reads exec "$0" "$@" >/dev/full. The exec makes the program take the
    // shell's place, so the status is the program's own.
    if (!redirect.empty()) options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\"" + redirect};
    options.argv.push_back(testsupport::BinPath(program));
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = dir_.string();
    options.env = {{"confcenter_appid", "tablemates"},        {"confcenter_cluster", "default"},
                   {"confcenter_ip", service_->Address()},    {"confcenter_namespaces", "tablemates.yaml"},
                   {"confcenter_tagname", "yaml"},            {"confcenter_onenamespacemode", "1"}};
    // Replacements come first and removals after, so a name in both env and unset_env ends up
    // removed.
    for (const auto& [name, value] : env) options.env[name] = value;
    for (const std::string& name : unset_env) options.env.erase(name);
    // Erasing the name from the settings is not enough, since the variable could still come from
    // the environment of the test itself.
    options.unset_env = unset_env;
    testsupport::Process process(std::move(options));
    Outcome run;
    const auto status = process.Wait(60s);
    // A program still running after 60 seconds gives -1. The tests expect 0, 1 or 2, so a hang
    // shows up as a wrong status wherever the status is checked.
    run.status = status.value_or(-1);
    run.out = process.Stdout();
    run.err = process.Stderr();
    return run;
  }

};

// Whichever of help and version comes first on the command line wins, and arguments the worker
// does not know are passed over: "--bogus x --version --help" prints the banner.
TEST_F(CommandLine, WorkerAnswersHelpAndVersionBeforeAnythingStarts) {
  const std::string banner = "Version: 0.0.1\nBuildTime: Thu Nov  5 19:05:55 CST 2020\n\n";
  struct Case {
    std::vector<std::string> args;
    bool help;
  };
  const Case cases[] = {
      {{"--version"}, false},
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--bogus", "x", "--version", "--help"}, false},
      {{"--bogus", "--help"}, true},
  };
  for (const Case& c : cases) {
    // Shows the first argument only, so the two cases that begin with "--bogus" carry the same
    // trace.
    SCOPED_TRACE(c.args.front());
    const Outcome run = Start("tablemates", c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    if (c.help) {
      EXPECT_TRUE(run.out.starts_with("usage: tablemates")) << run.out;
      // Help must not bring the banner along.
      EXPECT_EQ(run.out.find("Version:"), std::string::npos) << run.out;
    } else {
      // Compared as a whole, so one additional line of output fails the case.
      EXPECT_EQ(run.out, banner);
    }
  }
  // Neither loaded the configuration.
  EXPECT_TRUE(service_->Requests().empty());
}

TEST_F(CommandLine, WorkerHelpNamesItsSettingsSignalsAndEndpoints) {
  const Outcome run = Start("tablemates", {"--help"});
  // Looks for each text anywhere in the help; its place and description are not checked.
  for (const char* text :
       {"--help", "--version", "confcenter_appid", "confcenter_cluster", "confcenter_namespaces", "confcenter_ip",
        "confcenter_tagname", "confcenter_onenamespacemode", "confcenter_secret", "confcenter_ca_file",
        "TABLEMATES_ADMIN_ADDR",
        "TABLEMATES_MAX_USERS", "TABLEMATES_MAX_NAMESPACE_BYTES", "confcenter.json", "appId", "namespaceNames", "oneNamespaceMode",
        "enable_local_cache", "ca_file", "SIGINT", "SIGTERM", "/metrics", "/healthz", "/readyz"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

// A file that cannot be opened reads as an empty text without an error, so the callers' searches
// in it are what fails.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first word of every line of section (up to an empty line) in text.
std::set<std::string> SectionWords(const std::string& text, const std::string& section) {
  std::set<std::string> words;
  // The heading has to fill a line of its own and have a line before it. Without such a heading
  // the set is empty, which the caller must check.
  const auto start = text.find("\n" + section + "\n");
  if (start == std::string::npos) return words;
  // Skips the heading and the newline on either side of it: "Environment:" has 12 characters, so
  // the section begins 14 after start.
  std::istringstream lines(text.substr(start + section.size() + 2));
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    // The temporary stream holds its own copy of the line, so the first word can be read back into
    // the same string.
    std::istringstream(line) >> line;
    words.insert(line);
  }
  return words;
}

// Checks in both directions: each variable in the help has an entry in the settings file and the
// man page, and each entry in the settings file is known to the help.
TEST_F(CommandLine, SettingsFileAndManPageListTheVariablesOfTheHelp) {
  const std::set<std::string> help = SectionWords(Start("tablemates", {"--help"}).out, "Environment:");
  // Without this a renamed heading would give an empty set and the loop below would pass having
  // checked nothing. It is a lower bound, so new variables do not break it.
  ASSERT_GE(help.size(), 9u);
  const std::string defaults = ReadFile(std::filesystem::path(TM_DEPLOY_DIR) / "tablemates.default");
  const std::string man = ReadFile(std::filesystem::path(TM_DEPLOY_DIR) / "tablemates.1");
  for (const std::string& name : help) {
    // The newline, "#" and "=" around the name pin a commented-out entry at the start of a line; a
    // mention within prose does not count.
    EXPECT_NE(defaults.find("\n#" + name + "="), std::string::npos) << name << " missing in tablemates.default";
    EXPECT_NE(man.find("\n.B " + name + "\n"), std::string::npos) << name << " missing in tablemates.1";
  }
  // Commented out, every one of them, and none that the worker does not know.
  std::istringstream lines(defaults);
  for (std::string line; std::getline(lines, line);) {
    // A bare "#" or "# " followed by text is prose; an entry has its name directly after the "#".
    if (line.empty() || line.starts_with("# ") || line == "#") continue;
    ASSERT_TRUE(line.starts_with("#")) << "not commented: " << line;
    // Cuts out the name between "#" and "=". In "#confcenter_ip=..." the "=" is at index 14, so 13
    // characters from index 1 give "confcenter_ip".
    EXPECT_TRUE(help.contains(line.substr(1, line.find('=') - 1))) << line;
  }
}

TEST_F(CommandLine, ManPageDescribesTheOptionsOfTheHelp) {
  const std::string help = Start("tablemates", {"--help"}).out;
  const std::string man = ReadFile(std::filesystem::path(TM_DEPLOY_DIR) / "tablemates.1");
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // Only lines that begin with two spaces and a long option count, and only their first word is
    // kept.
    if (!line.starts_with("  --")) continue;
    std::istringstream(line) >> line;
    options.insert(line);
  }
  // Proves that the loop above found options at all, so the checks below cannot pass on an empty
  // set.
  ASSERT_TRUE(options.contains("--check-config")) << help;
  for (const std::string& option : options) {
    std::string escaped;
    // The man page writes a hyphen as "\-", so "--help" is looked up as "\-\-help".
    for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    // An option stands alone after .B, or after .BI when an argument follows it in italics.
    EXPECT_TRUE(man.find("\n.B " + escaped + "\n") != std::string::npos ||
                man.find("\n.BI " + escaped + " ") != std::string::npos)
        << option << " missing in the OPTIONS of tablemates.1";
    // In the synopsis the name is followed by the switch back to the roman font, which tells this
    // use from the entry in the options.
    EXPECT_NE(man.find(escaped + "\\fR"), std::string::npos) << option << " missing in the SYNOPSIS of tablemates.1";
  }
}

// The sample document of deploy/local with its placeholders filled in as the
// local stack fills them.
std::string Sample() {
  std::string text = ReadFile(std::filesystem::path(TM_DEPLOY_DIR) / "local" / "tablemates.yaml");
  const std::pair<std::string, std::string> fills[] = {{"@MYSQL_PORT@", "3306"},
                                                       {"@MYSQL_PASSWORD@", "pw-s3cret"},
                                                       {"@REDIS_PORT@", "6379"},
                                                       {"@KAFKA_BOOTSTRAP@", "127.0.0.1:9092"}};
  for (const auto& [from, to] : fills) {
    // Replaces each occurrence, searching on from where the last replacement begins. That ends
    // only because no replacement text contains its own placeholder.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.replace(at, from.size(), to);
  }
  return text;
}

// The run with a file is the reference; the runs from standard input and with the settings file
// must print exactly the same. The last run then changes one setting that alters where the
// document is placed.
TEST_F(CommandLine, CheckConfigPrintsTheSampleAsTheWorkerDoesWithoutAskingTheService) {
  const std::string sample = (dir_ / "sample.yaml").string();
  std::ofstream(sample) << Sample();
  const Outcome run = Start("tablemates", {"--check-config", sample});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with("====load config start=====")) << run.out;
  EXPECT_TRUE(run.out.ends_with("====load config end====================================\n")) << run.out;
  // The ports 3306 and 6379 are those that Sample filled in, and the password must show as
  // asterisks. Each line is searched for on its own, so the order is not checked.
  for (const char* line : {"\n Port:8080\n", "\n RunMode:dev\n", "\n 战绩挂载: recordmount: map[1:10 2:20]\n",
                           "\n redis :{&{Addr:127.0.0.1:6379 Password: DB:0 PoolSize:10 PoolTimeout:3}}\n",
                           " mysql :{&{Host:127.0.0.1:3306 DBName:club User:tablemates Password:****** "}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
  }
  EXPECT_EQ(run.out.find("pw-s3cret"), std::string::npos) << "a secret printed";

  // Standard input, and the settings file in place of the environment: the same.
  const Outcome piped = Start("tablemates", {"--check-config=-"}, "", sample);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, run.out);
  // Written to the directory in which the programs run, where the worker looks for it. Its address
  // differs from the fake service's, which does not matter as long as the check contacts nobody.
  std::ofstream(dir_ / "confcenter.json") << R"({"appId": "tablemates", "ip": "127.0.0.1:1", )"
                                          << R"("namespaceNames": ["tablemates.yaml"], "oneNamespaceMode": true, )"
                                          << R"("tagname": "yaml"})";
  // Removing confcenter_appid alone is enough to make the worker turn to the file; the other
  // variables are still set.
  const Outcome from_file = Start("tablemates", {"--check-config", sample}, "", "", {}, {"confcenter_appid"});
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(from_file.out, run.out);

  // Without one-namespace mode the document sits under its namespace's name,
  // where no field of the record is: a live change would leave every section
  // absent, and a start on it would stop.
  const Outcome nested = Start("tablemates", {"--check-config", sample}, "", "", {}, {"confcenter_onenamespacemode"});
  // Still 0: the document can be decoded, and the line on standard error only tells what a start
  // on it would do.
  EXPECT_EQ(nested.status, 0) << nested.err;
  EXPECT_NE(nested.out.find("\n Port:0\n"), std::string::npos) << nested.out;
  EXPECT_EQ(nested.err, "tablemates: " + sample +
                            ": a worker starting on this document alone stops: configuration lacks mysql, "
                            "mysql_zhanji, redis, kafka\n");
  EXPECT_TRUE(service_->Requests().empty()) << "the check asked the configuration service";
}

TEST_F(CommandLine, CheckConfigRefusesWhatAChangeWouldRefuseWithTheReason) {
  struct Case {
    std::string name;
    std::string document;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset_env;
    std::string err;  // the line on standard error, after "tablemates: <file>: "
  };
  // The expected text is compared as a beginning, so a case may leave the end open: the one with
  // tablemates.json stops before the parser's own wording. The size case counts bytes with the
  // newline: "run_mode: a-long-name" is 21, so the document has 22 and exceeds 16. The last case
  // needs a directory without confcenter.json, as its message says.
  const Case cases[] = {
      {"text in a number field", "port: x\nrun_mode: dev\n", {}, {},
       "decoding failed for 1 field(s): Port: expected a number, got text \"x\""},
      {"a flow never closed", "port: [\n", {}, {},
       "namespace tablemates.yaml: yaml: line 2, column 1: end of sequence flow not found"},
      {"an empty document", "", {}, {}, "nothing to decode: no namespace holds any content (namespaces: tablemates.yaml)"},
      {"a list", "- port: 1\n", {}, {}, "namespace tablemates.yaml: the document is a list, not a map"},
      {"a key twice", "port: 1\nport: 2\n", {}, {},
       "namespace tablemates.yaml: yaml: line 2: key \"port\" already defined at line 1"},
      {"longer than the limit", "run_mode: a-long-name\n", {{"TABLEMATES_MAX_NAMESPACE_BYTES", "16"}}, {},
       "namespace tablemates.yaml: document of 22 bytes is larger than the limit of 16 bytes"},
      {"YAML text where the namespace holds JSON", "port: 1\n", {{"confcenter_namespaces", "tablemates.json"}}, {},
       "namespace tablemates.json: "},
      {"a first namespace of plain pairs", "port: 1\n", {{"confcenter_namespaces", "application,tablemates.yaml"}},
       {}, "namespace \"application\" holds plain pairs, not a YAML or JSON document"},
      {"a kafka security key outside its values", "kafka:\n  security_protocol: tls\n", {}, {},
       "kafka.security_protocol: \"tls\" is not one of plaintext, ssl, sasl_plaintext, sasl_ssl\n"},
      {"no client settings", "port: 1\n", {}, {"confcenter_appid"},
       "client settings: open confcenter.json: No such file or directory; confcenter: confcenter_appid not set"},
  };
  const std::string file = (dir_ / "doc.yaml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so the path in the messages stays the same throughout.
    std::ofstream(file, std::ios::trunc) << c.document;
    const Outcome run = Start("tablemates", {"--check-config", file}, "", "", c.env, c.unset_env);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("tablemates: " + file + ": " + c.err)) << run.err;
    // A refused document must not be printed in part either.
    EXPECT_EQ(run.out.find("====load config"), std::string::npos) << run.out;
  }

  // Before any document is read.
  const Outcome bad_limit = Start("tablemates", {"--check-config", file}, "", "",
                                  {{"TABLEMATES_MAX_NAMESPACE_BYTES", "0"}});
  EXPECT_EQ(bad_limit.status, 1);
  EXPECT_EQ(bad_limit.err, "tablemates: TABLEMATES_MAX_NAMESPACE_BYTES=\"0\" is not a positive integer\n");
  const Outcome absent = Start("tablemates", {"--check-config", (dir_ / "absent.yaml").string()});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "tablemates: open " + (dir_ / "absent.yaml").string() + ": No such file or directory\n");
  // A missing argument is a usage error, with status 2 and the usage text; a document or file that
  // cannot be used gives status 1.
  const Outcome no_file = Start("tablemates", {"--check-config"});
  EXPECT_EQ(no_file.status, 2);
  EXPECT_TRUE(no_file.err.starts_with("tablemates: --check-config wants a file (- for standard input)\nusage:"))
      << no_file.err;
  EXPECT_TRUE(service_->Requests().empty());
}

TEST_F(CommandLine, WorkerIgnoresOtherArguments) {
  // A configuration with only a main MySQL section: start-up runs as without
  // arguments and ends at the check of what it needs.
  const testsupport::ClosedPort closed;
  // Nothing listens at this host. The worker has to stop because sections are missing, and the
  // message must name those three and not mysql.
  service_->Release("tablemates.yaml",
                    {{"content", textfmt::Sprintf("mysql:\n  host: %s\n  database: club\n", closed.Address())}});
  const Outcome run = Start("tablemates", {"--bogus", "-v", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.starts_with(cli::Banner())) << run.out;
  // The output begins with "Version:", so the search starts at 1 to find a second banner only.
  EXPECT_EQ(run.out.find("Version:", 1), std::string::npos) << "the banner twice";
  EXPECT_NE(run.out.find("server start failed: configuration lacks mysql_zhanji, redis, kafka ("), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("usage:"), std::string::npos);
}

// The tools, and the benchmarks where they are built.
std::vector<std::string> Tools() {
  // Both tests that go through the tools take their list from here, so a tool added here is
  // checked for its options and for failing output.
  std::vector<std::string> tools = {"mock-kafka", "dev-config-server", "print-api-doc"};
#ifdef TM_BENCH_BUILT
  // These programs exist only in builds that define the macro; listing them elsewhere would fail
  // for want of the binary.
  tools.insert(tools.end(), {"bench_logger", "bench_recorder", "bench_select", "bench_e2e", "bench_scale"});
#endif
  return tools;
}

// The tools are stricter than the worker: an unknown option ends them with status 2 and the usage
// text, where the worker ignores it.
TEST_F(CommandLine, ToolsAnswerHelpAndVersionAndNameThemselvesInErrors) {
  for (const std::string& tool : Tools()) {
    SCOPED_TRACE(tool);
    const Outcome help = Start(tool, {"--help"});
    EXPECT_EQ(help.status, 0);
    // The space or newline after the name keeps a longer name with the same beginning from
    // matching.
    EXPECT_TRUE(help.out.starts_with("usage: " + tool + " ") || help.out.starts_with("usage: " + tool + "\n"))
        << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);

    const Outcome version = Start(tool, {"--version"});
    EXPECT_EQ(version.status, 0);
    // One line with the tool's own name, unlike the worker's banner with its build time.
    EXPECT_EQ(version.out, tool + " 0.0.1\n");

    const Outcome bad = Start(tool, {"--x"});
    EXPECT_EQ(bad.status, 2);
    // The complaint and the usage belong on standard error, so a script that reads the output gets
    // nothing.
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(bad.err.starts_with(tool + ": unknown option --x\nusage: " + tool)) << bad.err;
  }
  // The option is the last argument, so there is no value left for it to take.
  const Outcome missing = Start("mock-kafka", {"--topic"});
  EXPECT_TRUE(missing.err.starts_with("mock-kafka: --topic wants a value\n")) << missing.err;
  const Outcome listen = Start("dev-config-server", {"--listen", "nowhere"});
  EXPECT_TRUE(listen.err.starts_with("dev-config-server: bad --listen")) << listen.err;

  // The TLS pair: one without the other is a usage error; files that cannot be
  // used end the start with one line, before the address is printed.
  struct TlsCase {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const std::string absent = (dir_ / "absent.pem").string();
  // Half a pair is refused from the arguments alone, with status 2. With both given the arguments
  // are valid and the failure comes from reading the files, hence status 1 and no usage text.
  const std::vector<TlsCase> tls_cases = {
      {{"--tls-cert", absent}, 2, "dev-config-server: --tls-cert and --tls-key go together\nusage: dev-config-server"},
      {{"--tls-key", absent}, 2, "dev-config-server: --tls-cert and --tls-key go together\nusage: dev-config-server"},
      {{"--tls-cert", absent, "--tls-key", absent, "--listen", "127.0.0.1:0", "--dir", "."},
       1,
       "dev-config-server: cannot use the TLS certificate and key " + absent + ", " + absent + "\n"},
  };
  for (const TlsCase& c : tls_cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome run = Start("dev-config-server", c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
  }
}

// Writes to /dev/full fail with "No space left on device", so each program has to notice that its
// output was lost instead of ending with status 0.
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
  // Without arguments this would go on serving. It must end once its address cannot be printed, or
  // the run lasts the full 60 seconds and gives -1.
  cases.push_back({"mock-kafka", {}});
  cases.push_back({"dev-config-server", {"--listen", "127.0.0.1:0", "--dir", "."}});
  for (const Case& c : cases) {
    // Adds the first argument if there is one; front() on an empty list would be undefined.
    SCOPED_TRACE(c.program + (c.args.empty() ? "" : " " + c.args.front()));
    const Outcome run = Start(c.program, c.args, "/dev/full");
    EXPECT_EQ(run.status, 1) << run.err;
    // Searched for and not compared as a whole, so other lines may stand beside it on standard
    // error.
    EXPECT_NE(run.err.find(c.program + ": cannot write standard output: No space left on device\n"), std::string::npos)
        << run.err;
  }
  EXPECT_TRUE(service_->Requests().empty()) << "the worker loaded its configuration";
}

}  // namespace
