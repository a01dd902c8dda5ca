/*
 * Turns the files of a directory into releases on the configuration service, one pass per call. A
 * pass reads each eligible file, compares its text with what was last released under that name,
 * and releases only differences. Names published before but not seen in this pass then get an
 * empty release.
 */
#include "tools/dev_config_server/namespace_dir.h"

#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "platform/textfmt/textfmt.h"

namespace devconfig {

std::vector<std::string> NamespaceDir::Scan() {
  std::vector<std::string> lines;
  std::set<std::string> seen;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.' || !entry.is_regular_file(ec)) continue;
    if (entry.file_size(ec) > kMaxFile) {
      lines.push_back(textfmt::Sprintf("skipped %s: larger than %d bytes", name, kMaxFile));
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) continue;  // gone or unreadable between listing and opening
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    seen.insert(name);
    auto it = published_.find(name);
    // Compares the text itself, so rewriting a file with the same bytes causes no release.
    if (it != published_.end() && it->second == content) continue;
    const std::string key = service_.Release(name, {{"content", content}});
    published_[name] = std::move(content);
    lines.push_back(textfmt::Sprintf("released %s (%s)", name, key));
  }
  if (ec && ec != list_error_) lines.push_back(textfmt::Sprintf("cannot list %s: %s", dir_.string(), ec.message()));
  list_error_ = ec;
  // After a failed listing seen is incomplete, so without the ec test a lost directory would
  // withdraw its namespaces.
  for (auto it = published_.begin(); it != published_.end();) {
    if (ec || seen.contains(it->first)) {
      ++it;
      continue;
    }
    const std::string key = service_.Release(it->first, {});
    lines.push_back(textfmt::Sprintf("removed %s (%s)", it->first, key));
    it = published_.erase(it);
  }
  return lines;
}

}  // namespace devconfig
