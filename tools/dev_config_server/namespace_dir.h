// A directory of namespace files: each regular file NAME (not starting with
// ".") is the namespace NAME whose one key "content" holds the file's text.
// Scan publishes a release to the service for every file that is new or
// changed since the last scan, and an empty release for a file that went
// away.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "devservices/configserver/config_server.h"

namespace devconfig {

// Files larger than this are skipped (and reported).
inline constexpr std::size_t kMaxFile = std::size_t{16} << 20;

class NamespaceDir {
 public:
  NamespaceDir(std::filesystem::path dir, configserver::Server& service)
      : dir_(std::move(dir)), service_(service) {}

  // One pass over the directory; returns one line per release published
  // (or file skipped), for the operator. A directory that cannot be listed
  // is reported once, not at every pass, and its namespaces stay as they are.
  std::vector<std::string> Scan();

 private:
  std::filesystem::path dir_;
  configserver::Server& service_;
  std::map<std::string, std::string> published_;  // namespace -> content released
  std::error_code list_error_;                     // of the last pass
};

}  // namespace devconfig
