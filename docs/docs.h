// The API description document of the club HTTP service (OpenAPI 2.0),
// registered with the API-document registry as "swagger" at process start.
//
// A program that links tm_docs must call docs::Registered() (or link the
// library whole) so that the linker keeps the registering object.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/apidoc/apidoc.h"
#include "platform/errors/errors.h"
#include "platform/reflect/fields.h"
#include "platform/texttemplate/value.h"

namespace docs {

// The variable parts of the document, filled into its template.
struct swaggerInfo {
  std::string Version;
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
  std::string Title;
  std::string Description;

  static constexpr auto Fields() {
    return std::tuple{reflect::MakeField("Version", &swaggerInfo::Version),
                      reflect::MakeField("Host", &swaggerInfo::Host),
                      reflect::MakeField("BasePath", &swaggerInfo::BasePath),
                      reflect::MakeField("Schemes", &swaggerInfo::Schemes),
                      reflect::MakeField("Title", &swaggerInfo::Title),
                      reflect::MakeField("Description", &swaggerInfo::Description)};
  }
};

// The info value of this service; never changed.
const swaggerInfo& SwaggerInfo();

// The document template, exactly as docs/swagger.json holds it.
std::string_view DocTemplate();

// The document source registered as "swagger".
class s final : public apidoc::Swagger {
 public:
  // The finished document: SwaggerInfo() filled into DocTemplate().
  std::string ReadDoc() const override;
};

// info filled into doc_template by the template "swagger_info": line feeds
// of the description become backslash-n, nothing else is escaped. Returns
// doc_template unchanged when it cannot be parsed or executed.
std::string ReadDocWith(const swaggerInfo& info, std::string_view doc_template);

// The template function "marshal": the compact JSON encoding of v; an empty
// text (and no error) when v cannot be encoded (invalid UTF-8, NaN, ...).
errors::Result<std::string> Marshal(const texttemplate::Value& v);

// True once "swagger" is registered; calling it also keeps the registration
// in a statically linked program.
bool Registered();

}  // namespace docs
