// print-api-doc: writes the registered "swagger" API description document
// to standard output.
#include <string>
#include <string_view>

#include "docs/docs.h"
#include "platform/apidoc/apidoc.h"
#include "platform/cli/command_line.h"
#include "platform/textfmt/textfmt.h"

namespace {

constexpr std::string_view kUsage =
    "usage: print-api-doc\n"
    "Writes the registered \"swagger\" API description document to standard output.\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

constexpr cli::Tool kTool{"print-api-doc", kUsage};

}  // namespace

int main(int argc, char** argv) {
  // The empty list means that no option of this tool takes a value.
  auto [line, parse_err] = cli::Parse(cli::Args(argc, argv), {});
  if (parse_err) return cli::Fail(kTool, parse_err.Text());
  if (const auto status = cli::Answer(kTool, line.request)) return *status;

  // Tested before reading, so that a missing registration gets its own message. Both failures
  // return 1 before anything is written to standard output, so a caller that redirects it gets no
  // partial document.
  if (!docs::Registered()) {
    textfmt::WriteStderr(textfmt::Sprintf("%s: the \"swagger\" document is not registered\n", kTool.name));
    return 1;
  }
  auto [doc, err] = apidoc::ReadDoc("swagger");
  if (err) {
    textfmt::WriteStderr(textfmt::Sprintf("%s: %s\n", kTool.name, err.Text()));
    return 1;
  }
  // Ends the output with a newline without doubling one already there; the empty test must come
  // first because back() needs a character.
  if (doc.empty() || doc.back() != '\n') doc.push_back('\n');
  cli::Output out(kTool);
  out.Write(doc);
  return out.Status();
}
