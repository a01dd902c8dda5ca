// The process-wide registry of API description documents: named document
// sources, registered once (usually at process start) and looked up by
// whoever serves or prints them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"

namespace apidoc {

// A document source: builds the finished document on every call.
class Swagger {
 public:
  virtual ~Swagger() = default;
  virtual std::string ReadDoc() const = 0;
};

// Keeps source under name. Fails (kInvalid) on an empty name or an absent
// source and (kState) when the name is taken; the first source stays.
// Safe to call from static initializers of other translation units.
errors::Error Register(std::string name, std::shared_ptr<const Swagger> source);

// The source registered under name, or nullptr.
std::shared_ptr<const Swagger> Lookup(std::string_view name);

// The document of the source registered under name; kNotFound when none is.
errors::Result<std::string> ReadDoc(std::string_view name);

// The registered names, in ascending order.
std::vector<std::string> Names();

}  // namespace apidoc
