/*
 * Turns the argument list into an Args in one pass from left to right, stopping at the first
 * error, then checks the combinations once the loop is over, so the order of the options doesn't
 * matter. A repeated option overwrites its earlier value. On an error the Args returned is only
 * partly filled, so callers look at the error first.
 */
#include "bench/e2e/args.h"

#include "platform/cli/command_line.h"
#include "platform/textfmt/textfmt.h"

namespace bench_e2e {

errors::Result<Args> ParseArgs(const std::vector<std::string>& argv) {
  Args args;
  bool messages_given = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    std::string name = argv[i];
    // A mistake earlier in argv is still reported instead: "--bogus --help" fails.
    if (name == "-h" || name == "--help" || name == "--version") {
      args.request = name == "--version" ? cli::Request::kVersion : cli::Request::kHelp;
      return {args, errors::Error{}};
    }
    if (name == "--admin" || name == "--pipeline" || name == "--latency" || name == "--tls") {
      (name == "--admin" ? args.admin : name == "--pipeline" ? args.pipeline : name == "--latency" ? args.latency : args.tls) = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    // Splits at the first '=' only: "--peer=a=b" gives the value "a=b".
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    // Bare switches have already continued above, so only forms like "--tls=1" get here.
    if (name == "--admin" || name == "--pipeline" || name == "--latency" || name == "--tls") {
      return {args, textfmt::Errorf(errors::Kind::kInvalid, "%s takes no value", name)};
    }
    if (!name.starts_with("-")) {
      return {args, textfmt::Errorf(errors::Kind::kInvalid, "unexpected argument %s", name)};
    }
    // Checked before a value is taken, so an unknown last option isn't reported as lacking one.
    if (name != "--messages" && name != "--rounds" && name != "--python" && name != "--peer" &&
        name != "--cpeer" && name != "--poll-ms" && name != "--rate" && name != "--fetch-wait-ms") {
      return {args, textfmt::Errorf(errors::Kind::kInvalid, "unknown option %s", name)};
    }
    // The next argument is taken even if it starts with '-'; "--peer=" counts as an empty value
    // and takes nothing.
    if (!has_value) {
      if (i + 1 >= argv.size()) return {args, textfmt::Errorf(errors::Kind::kInvalid, "%s wants a value", name)};
      value = argv[++i];
    }
    errors::Error err;
    if (name == "--messages") {
      err = cli::ParseInt(name, value, 1, 10'000'000, args.messages);
      messages_given = true;
    } else if (name == "--rate") {
      err = cli::ParseInt(name, value, 1, 10'000, args.rate);
    } else if (name == "--fetch-wait-ms") {
      // Starting at 1 keeps 0 free to mean not given.
      err = cli::ParseInt(name, value, 1, 10'000, args.fetch_wait_ms);
    } else if (name == "--rounds") {
      err = cli::ParseInt(name, value, 1, 100, args.rounds);
    } else if (name == "--poll-ms") {
      err = cli::ParseInt(name, value, 1, 1000, args.poll_ms);
    } else if (value.empty()) {
      err = textfmt::Errorf(errors::Kind::kInvalid, "%s wants a value", name);
    } else {
      (name == "--python" ? args.python : name == "--peer" ? args.peer : args.cpeer) = value;
    }
    if (err) return {args, err};
  }
  if (int{args.admin} + int{args.pipeline} + int{args.latency} > 1) {
    return {args, errors::Error(errors::Kind::kInvalid, "--admin, --pipeline and --latency are three runs: give one")};
  }
  if (args.tls && (args.admin || args.latency)) {
    return {args, errors::Error(errors::Kind::kInvalid, "--tls goes with the default run or --pipeline")};
  }
  // The flag tells an explicit "--messages 20000" from the equal default, and keeps it.
  if (args.latency && !messages_given) args.messages = 2000;
  return {args, errors::Error{}};
}

}  // namespace bench_e2e
