// A configuration document checked before it is published: decoded as the
// running worker would decode it on a change, without a service or a start.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/entity.h"
#include "platform/errors/errors.h"

namespace config {

// What checking a document found: the record it decodes into and what a
// worker starting on that record alone would lack (MissingForStart).
struct Checked {
  EntityServer record;
  std::vector<std::string> missing_for_start;
};

// Decodes content, one namespace's published content, under the client
// settings a start would read (tag key, one-namespace mode, first
// namespace) and with max_namespace_bytes as at start, through the decoding
// of a change. The error is the one a change would print after
// "change config err: ", or that of the settings.
errors::Result<Checked> CheckDocument(std::string content, std::size_t max_namespace_bytes);

}  // namespace config
