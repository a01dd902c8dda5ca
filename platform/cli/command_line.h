// Command lines of the worker and the tools: the two flags every program
// answers (--help and --version) and "--name value" / "--name=value" options.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/textfmt/textfmt.h"

namespace cli {

// What the command line asks for before anything else.
enum class Request { kRun, kHelp, kVersion };

struct Option {
  std::string name;  // with its dashes: "--topic"
  std::string value;
};

struct CommandLine {
  Request request = Request::kRun;
  std::vector<Option> options;  // in the order given
};

// The first --help (or -h) or --version among args; every other argument is
// left alone. For a program that ignores what it does not know.
Request Scan(std::span<const std::string_view> args);

// Reads args (without the program name) into options. Every name in
// with_value takes a value, as the next argument or after "=". --help, -h
// and --version end the reading, so that they answer whatever follows.
// Anything else is an error: "unknown option --x", "--x wants a value",
// "unexpected argument x".
errors::Result<CommandLine> Parse(std::span<const std::string_view> args,
                                            std::span<const std::string_view> with_value);

// A whole number from min to max given as the value of option name; else
// kInvalid "<name>: want a whole number from <min> to <max>, got \"<text>\"".
errors::Error ParseInt(std::string_view name, std::string_view text, int min, int max, int& out);

// The arguments of main after the program name.
std::vector<std::string_view> Args(int argc, char** argv);

// A tool's name as its messages begin, and its usage text.
struct Tool {
  std::string_view name;
  std::string_view usage;
};

// "<name> <version>\n".
std::string VersionLine(const Tool& tool);

// Writes "<name>: <problem>\n" and the usage to standard error; returns the
// exit status of a bad command line, 2.
int Fail(const Tool& tool, std::string_view problem);

// Standard output of a program whose output is its answer (--help,
// --version, a tool's result): every write is checked, and the first that
// fails is said once on standard error, "<name>: cannot write standard
// output: <reason>"; nothing more is written after it.
class Output {
 public:
  explicit Output(const Tool& tool) : tool_(tool) {}

  void Write(std::string_view text);
  template <class... A>
  void Printf(std::string_view format, const A&... args) {
    Write(textfmt::Sprintf(format, args...));
  }
  // The exit status so far: 0, or 1 once a write failed.
  int Status() const { return failed_ ? 1 : 0; }

 private:
  Tool tool_;
  bool failed_ = false;
};

// Answers --help (the usage on standard output) and --version; the exit
// status when it did (1 when standard output did not take it), nothing when
// the tool should run.
std::optional<int> Answer(const Tool& tool, Request request);

}  // namespace cli
