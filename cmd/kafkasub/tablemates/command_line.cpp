/*
 * Decides whether the process answers its command line and ends, or goes on as the worker.
 * cli::Scan classifies the arguments first; if it finds a plain run, they are walked again for
 * --check-config, and an empty optional then tells main to continue. The other paths give an exit
 * status. main calls this before it starts anything, so these answers need no configuration
 * service, Kafka or Redis.
 */
#include "cmd/kafkasub/tablemates/command_line.h"

#include <string>

#include "cmd/kafkasub/tablemates/check_config.h"
#include "platform/cli/command_line.h"
#include "platform/cli/version.h"

namespace tablemates {
namespace {

// The literals join into one string, so each line carries its own newline. Variable names and
// defaults such as 262144 are written out here and not taken from the constants, so a change to
// one of those has to be repeated in this text.
constexpr std::string_view kUsage =
    "usage: tablemates [--help | --version | --check-config FILE]\n"
    "\n"
    "Consumes play-user events from a Kafka topic as a member of a consumer group\n"
    "and keeps, for every user named, the Redis sorted set playUser_<user> of the\n"
    "users they played with (48-hour time to live). The whole configuration comes\n"
    "from an Apollo configuration service and is followed while the worker runs.\n"
    "Other arguments are ignored.\n"
    "\n"
    "  --help               print this text and exit\n"
    "  --version            print the version banner and exit\n"
    "  --check-config FILE  decode FILE (- for standard input), the content of one namespace,\n"
    "                       as the running worker decodes a change: the client settings below\n"
    "                       (tag key, one-namespace mode, the first namespace), the size limit;\n"
    "                       print the configuration (secrets masked) and exit 0, or the error\n"
    "                       and exit 1; nothing is fetched or started\n"
    "\n"
    "Environment:\n"
    "  confcenter_appid             application id at the configuration service\n"
    "  confcenter_cluster           cluster (empty: default)\n"
    "  confcenter_namespaces        namespaces, comma-separated (tablemates.yaml)\n"
    "  confcenter_ip                host[:port] of the configuration service (https://host[:port]: over TLS)\n"
    "  confcenter_tagname           format of the namespace documents (yaml)\n"
    "  confcenter_onenamespacemode  1 or yes: decode the one namespace straight into the record\n"
    "  confcenter_secret            access-key secret for signed requests to the configuration service\n"    "  confcenter_ca_file           authorities (PEM) an https service's certificate is checked against\n"
    "  TABLEMATES_ADMIN_ADDR        host:port of the metrics and health listener (unset: none)\n"
    "  TABLEMATES_MAX_USERS         the most users one message may name (default 200)\n"
    "  TABLEMATES_MAX_NAMESPACE_BYTES  the longest YAML or JSON namespace content read (default 262144)\n"
    "\n"
    "Settings file:\n"
    "  Unless confcenter_appid and confcenter_ip are both set, the client settings\n"
    "  come from confcenter.json in the working directory, a JSON object with the\n"
    "  keys appId, cluster, namespaceNames (a list), ip, tagname, oneNamespaceMode,\n"
    "  enable_local_cache, secret and ca_file. With enable_local_cache the last\n"
    "  configuration is kept in .<appId>_<cluster> in the working directory and used\n"
    "  when the configuration service cannot be reached at start.\n"
    "\n"
    "Signals:\n"
    "  SIGINT   orderly stop: final offset commit, group leave, pools closed; exit status 0\n"
    "  SIGTERM  ends the process at once\n"
    "\n"
    "Admin endpoint (with TABLEMATES_ADMIN_ADDR):\n"
    "  /metrics  metrics in the Prometheus text format\n"
    "  /healthz  liveness\n"
    "  /readyz   readiness\n"
    "\n"
    "Exit status: 0 after the orderly stop, 1 when start-up fails; 2 for a bad --check-config.\n";

}  // namespace

std::optional<int> AnswerCommandLine(std::span<const std::string_view> args) {
  const cli::Tool tool{"tablemates", kUsage};
  const cli::Request request = cli::Scan(args);
  // When Scan reports a help or version request, --check-config on the same line is not looked at.
  if (request == cli::Request::kRun) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      constexpr std::string_view kCheck = "--check-config";
      if (args[i] == kCheck) {
        // This test must precede the access to args[i + 1]: with --check-config as the sole
        // argument, i is 0 and i + 1 equals the size of 1, so there is no next element to read.
        if (i + 1 == args.size()) return cli::Fail(tool, "--check-config wants a file (- for standard input)");
        // The next argument is taken as the file whatever it looks like, and the first
        // --check-config decides; later arguments are not examined.
        return CheckConfig(args[i + 1]);
      }
      // The joined form: the option name has 14 characters, so for --check-config=a.yaml
      // substr(15) leaves a.yaml. Including the equals sign in the prefix keeps a longer option
      // that merely begins with the same name from matching.
      if (args[i].starts_with(std::string(kCheck) + "=")) return CheckConfig(args[i].substr(kCheck.size() + 1));
    }
    // Unknown arguments end up here too, without a message.
    return std::nullopt;
  }
  cli::Output out(tool);
  out.Write(request == cli::Request::kHelp ? std::string(kUsage) : cli::Banner());
  // Taken after the write, so that output which could not be delivered shows in the exit status.
  return out.Status();
}

}  // namespace tablemates
