// The worker's command line: --help, --version and --check-config FILE;
// anything else is ignored.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tablemates {

// Prints the usage for --help or the version banner for --version and gives
// the exit status (1 when standard output does not take it); checks the
// document of --check-config FILE and gives its status (2 when FILE is
// missing); nothing when the worker should run.
std::optional<int> AnswerCommandLine(std::span<const std::string_view> args);

}  // namespace tablemates
