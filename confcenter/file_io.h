// Reading and atomically replacing the client's files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/handles/unique_fd.h"

namespace confcenter {

// Opens the file at path for reading ("open <path>: <reason>" on failure).
errors::Result<handles::UniqueFd> openForReading(const std::string& path);
// The rest of an open file; a file larger than max_size is refused, one that
// is so already when the call begins before anything is read.
errors::Result<std::string> readAll(const handles::UniqueFd& fd, const std::string& path,
                                              std::size_t max_size);

// Replaces the file at path with data: written to a temporary file (mode
// 0600) in the same directory and renamed over path, so that readers see
// the old or the new content, never a torn one.
errors::Error replaceFile(const std::string& path, std::string_view data);

}  // namespace confcenter
