// print-api-doc: writes the registered "swagger" API description document
// to standard output.
#include <string>

#include "docs/docs.h"
#include "platform/apidoc/apidoc.h"
#include "platform/textfmt/textfmt.h"

int main() {
  if (!docs::Registered()) {
    textfmt::WriteStderr("print-api-doc: the \"swagger\" document is not registered\n");
    return 1;
  }
  auto [doc, err] = apidoc::ReadDoc("swagger");
  if (err) {
    textfmt::WriteStderr(textfmt::Sprintf("print-api-doc: %s\n", err.Text()));
    return 1;
  }
  if (doc.empty() || doc.back() != '\n') doc.push_back('\n');
  textfmt::WriteStdout(doc);
  return 0;
}
