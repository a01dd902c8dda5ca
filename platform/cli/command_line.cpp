/*
 * Turns the arguments of main into a request or a list of options, and prints the answers and
 * complaints. Parse and Scan share Asks, so both know the same flags; Answer then turns the
 * request into output and an exit status, or into nothing when the tool should run. Output keeps
 * the first write failure, and that decides the status.
 */
#include "platform/cli/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/cli/version.h"
#include "platform/textfmt/textfmt.h"

namespace cli {
namespace {

Request Asks(std::string_view arg) {
  if (arg == "--help" || arg == "-h") return Request::kHelp;
  if (arg == "--version") return Request::kVersion;
  return Request::kRun;
}

}  // namespace

Request Scan(std::span<const std::string_view> args) {
  for (std::string_view arg : args) {
    if (const Request r = Asks(arg); r != Request::kRun) return r;
  }
  return Request::kRun;
}

errors::Error ParseInt(std::string_view name, std::string_view text, int min, int max, int& out) {
  int value = 0;
  // from_chars takes no leading space or plus sign and reports overflow through ec. The test of
  // end refuses trailing text: "12x" stops at x. On an error, out keeps its old value.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
    return textfmt::Errorf(errors::Kind::kInvalid, "%s: want a whole number from %d to %d, got %q", name, min, max,
                           text);
  }
  out = value;
  return {};
}

errors::Result<CommandLine> Parse(std::span<const std::string_view> args,
                                            std::span<const std::string_view> with_value) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (const Request r = Asks(arg); r != Request::kRun) {
      line.request = r;
      return {std::move(line), {}};
    }
    if (!arg.starts_with("-")) {
      return {std::move(line), textfmt::Errorf(errors::Kind::kInvalid, "unexpected argument %s", arg)};
    }
    // Only the first "=" splits: "--a=b=c" gives "--a" and "b=c". Without one, eq is npos and name
    // is the whole argument.
    const auto eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    if (std::find(with_value.begin(), with_value.end(), name) == with_value.end()) {
      return {std::move(line), textfmt::Errorf(errors::Kind::kInvalid, "unknown option %s", name)};
    }
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, dashes included, and skipped by the loop: after
      // an option that wants a value, "--help" is that value and not a request.
      value = args[++i];
    } else {
      return {std::move(line), textfmt::Errorf(errors::Kind::kInvalid, "%s wants a value", name)};
    }
    line.options.push_back(Option{std::string(name), std::string(value)});
  }
  return {std::move(line), {}};
}

std::vector<std::string_view> Args(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string_view>(argv + 1, argv + argc);
}

std::string VersionLine(const Tool& tool) { return textfmt::Sprintf("%s %s\n", tool.name, Version()); }

int Fail(const Tool& tool, std::string_view problem) {
  textfmt::WriteStderr(textfmt::Sprintf("%s: %s\n%s", tool.name, problem, tool.usage));
  return 2;
}

void Output::Write(std::string_view text) {
  while (!failed_ && !text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    // Interrupted before a byte was written, so the same text is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      const char* reason = n < 0 ? std::strerror(errno) : "nothing written";
      textfmt::WriteStderr(textfmt::Sprintf("%s: cannot write standard output: %s\n", tool_.name, reason));
      return;
    }
    // A write may take only part: after 3 of 10 bytes, the loop goes on with the other 7.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<int> Answer(const Tool& tool, Request request) {
  if (request == Request::kRun) return std::nullopt;
  Output out(tool);
  out.Write(request == Request::kHelp ? std::string(tool.usage) : VersionLine(tool));
  return out.Status();
}

}  // namespace cli
