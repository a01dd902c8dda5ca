/*
 * Registers the document source during static initialisation and remembers whether that succeeded.
 */
#include <memory>

#include "docs/docs.h"

namespace docs {
namespace {

const bool registered = !apidoc::Register("swagger", std::make_shared<const s>());

}  // namespace

bool Registered() { return registered; }

}  // namespace docs
