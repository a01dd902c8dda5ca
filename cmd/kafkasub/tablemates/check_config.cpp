/*
 * Decodes one configuration document and prints the result without starting the worker.
 * CheckConfig settles the size limit, has the whole text read into memory, passes it to
 * config::CheckDocument and ends with status 1 at the first error. The printed configuration goes
 * to standard output and the messages to standard error, so the two can be redirected apart.
 */
#include "cmd/kafkasub/tablemates/check_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmd/kafkasub/tablemates/config_options.h"
#include "config/check.h"
#include "config/load.h"
#include "platform/cli/command_line.h"
#include "platform/errors/errors.h"
#include "platform/handles/unique_fd.h"
#include "platform/textfmt/textfmt.h"

namespace tablemates {
namespace {

// The most a fetch of one namespace takes (its whole answer), so the most a
// published content can be.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

errors::Error ReadFailure(std::string_view what, int err) {
  return textfmt::Errorf(errors::Kind::kUnavailable, "read %s: %s", what, std::strerror(err));
}

// Collects the text until read gives 0, since a pipe may deliver less than a full buffer at a
// time. On failure the partial text is dropped.
errors::Result<std::string> ReadAll(int fd, std::string_view what) {
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal arriving before any data is no failure; the read is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::string(), ReadFailure(what, errno)};
    if (n == 0) return {std::move(text), {}};
    // Tested before the append, so text never grows past the cap: exactly 16777216 bytes pass, one
    // more is refused.
    if (text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
      return {std::string(), textfmt::Errorf(errors::Kind::kInvalid, "%s: longer than %v bytes, the most one namespace's fetch takes", what, kMaxFileBytes)};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

errors::Result<std::string> ReadDocument(std::string_view file) {
  if (file == "-") return ReadAll(STDIN_FILENO, "standard input");
  // open needs a terminated string, which a string_view does not promise.
  const std::string path(file);
  const handles::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {std::string(), textfmt::Errorf(errors::Kind::kNotFound, "open %s: %s", path, std::strerror(errno))};
  return ReadAll(fd.get(), path);
}

}  // namespace

int CheckConfig(std::string_view file) {
  const std::string what = file == "-" ? "standard input" : std::string(file);
  const auto fail = [](const errors::Error& err) {
    textfmt::WriteStderr(textfmt::Sprintf("tablemates: %s\n", err));
    return 1;
  };
  // Comes before the file is touched, so a malformed limit is reported even when the file does not
  // exist.
  const auto [max_namespace_bytes, limit_err] = MaxNamespaceBytes(std::getenv(kMaxNamespaceBytesVariable));
  if (limit_err) return fail(limit_err);
  auto [content, read_err] = ReadDocument(file);
  if (read_err) return fail(read_err);
  const auto [checked, err] = config::CheckDocument(std::move(content), max_namespace_bytes);
  if (err) {
    // Read and open errors already name their source; here it is put in front of the decoding
    // error.
    textfmt::WriteStderr(textfmt::Sprintf("tablemates: %s: %s\n", what, err));
    return 1;
  }
  cli::Output out(cli::Tool{"tablemates", ""});
  out.Write(config::Printout(checked.record));
  // Missing settings are only a warning and leave the status alone, because the document did
  // decode and other namespaces may supply the rest.
  if (!checked.missing_for_start.empty()) {
    std::string missing;
    for (const std::string& m : checked.missing_for_start) missing.append(missing.empty() ? "" : ", ").append(m);
    textfmt::WriteStderr(
        textfmt::Sprintf("tablemates: %s: a worker starting on this document alone stops: configuration lacks %s\n",
                         what, missing));
  }
  return out.Status();
}

}  // namespace tablemates
