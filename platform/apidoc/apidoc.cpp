/*
 * Keeps named document sources in one process-wide map, under a mutex that Register, Lookup and
 * Names hold while they touch it. ReadDoc finds its source through Lookup and builds the document
 * after the lock is released, so a slow source does not hold up other callers.
 */
#include "platform/apidoc/apidoc.h"

#include <functional>
#include <map>
#include <mutex>

#include "platform/textfmt/textfmt.h"

namespace apidoc {
namespace {

struct Registry {
  std::mutex mu;
  // std::less<> lets find take a string_view without building a string, and the map's order is
  // what sorts the result of Names.
  std::map<std::string, std::shared_ptr<const Swagger>, std::less<>> sources;
};

// Built on first use, so registrations from static initializers never meet
// an unconstructed registry.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

errors::Error Register(std::string name, std::shared_ptr<const Swagger> source) {
  if (name.empty()) return errors::Error(errors::Kind::kInvalid, "apidoc: register with an empty name");
  if (source == nullptr) {
    return textfmt::Errorf(errors::Kind::kInvalid, "apidoc: register of %q without a source", name);
  }
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  // Check and insertion share one lock, so two threads cannot both take a name.
  if (r.sources.contains(name)) {
    return textfmt::Errorf(errors::Kind::kState, "apidoc: register called twice for %q", name);
  }
  r.sources.emplace(std::move(name), std::move(source));
  return {};
}

std::shared_ptr<const Swagger> Lookup(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.sources.find(name);
  return it == r.sources.end() ? nullptr : it->second;
}

errors::Result<std::string> ReadDoc(std::string_view name) {
  auto source = Lookup(name);
  if (source == nullptr) {
    return {"", textfmt::Errorf(errors::Kind::kNotFound, "apidoc: no document registered as %q", name)};
  }
  return {source->ReadDoc(), {}};
}

std::vector<std::string> Names() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  std::vector<std::string> names;
  names.reserve(r.sources.size());
  for (const auto& [name, source] : r.sources) names.push_back(name);
  return names;
}

}  // namespace apidoc
