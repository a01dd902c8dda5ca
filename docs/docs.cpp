/*
 * Produces the API description by filling the service's fixed info into a document template; a
 * template that fails to parse or execute is returned as it is.
 */
#include "docs/docs.h"

#include "platform/texttemplate/template.h"

namespace docs {
namespace {

std::string ReplaceLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // One character becomes two, so the reserved size is only a starting point.
    if (c == '\n') out.append("\\n");
    else out.push_back(c);
  }
  return out;
}

}  // namespace

const swaggerInfo& SwaggerInfo() {
  static const swaggerInfo info{
      .Version = "0.1",
      .Host = "",
      .BasePath = "/v1",
      .Schemes = {},
      .Title = "亲友圈 API",
      .Description = "亲友圈服务Api.</br> 接口规范: </br> 1.接口中金额单位为分",
  };
  return info;
}

std::string ReadDocWith(const swaggerInfo& info, std::string_view doc_template) {
  // The info may be the shared static value, so the description is rewritten in a copy.
  swaggerInfo copy = info;
  copy.Description = ReplaceLineFeeds(copy.Description);

  texttemplate::Template t("swagger_info");
  t.Funcs({{"marshal", Marshal}});
  if (t.Parse(doc_template)) return std::string(doc_template);
  auto [doc, err] = t.Execute(copy);
  if (err) return std::string(doc_template);
  return std::move(doc);
}

std::string s::ReadDoc() const { return ReadDocWith(SwaggerInfo(), DocTemplate()); }

}  // namespace docs
