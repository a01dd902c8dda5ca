#include "confcenter/cache.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "confcenter/dump_format.h"
#include "confcenter/file_io.h"
#include "platform/reflect/documents.h"
#include "platform/textfmt/clip.h"
#include "platform/textfmt/textfmt.h"

namespace confcenter {
namespace {

// The entry of a YAML or JSON namespace: the parsed mapping; nothing for a
// document that holds no node (blanks and comments only, or null). Content
// the reader cannot parse, and a document that is not a mapping, give an
// empty map and an error. JSON content is held to the YAML reader's bound:
// its value tree costs several times the text's length.
errors::Result<std::optional<reflect::Value>> DocumentEntry(const std::string& name, const std::string& content,
                                                            bool yaml, std::size_t maxYamlBytes) {
  if (!yaml && content.size() > maxYamlBytes) {
    return {reflect::Value(reflect::Map{}),
            textfmt::Errorf(errors::Kind::kInvalid, "namespace %s: document of %d bytes is larger than the limit of %d bytes",
                            name, content.size(), maxYamlBytes)};
  }
  auto [doc, err] = yaml ? reflect::ParseYaml(content, maxYamlBytes) : reflect::ParseJson(content);
  if (err) return {reflect::Value(reflect::Map{}), errors::Error(err.kind(), "namespace " + name + ": " + err.Text())};
  if (doc.IsNull()) return {std::nullopt, {}};
  if (doc.type() != reflect::Value::Type::kMap) {
    return {reflect::Value(reflect::Map{}),
            textfmt::Errorf(errors::Kind::kInvalid, "namespace %s: the document is a %s, not a map", name, doc.TypeName())};
  }
  return {std::move(doc), {}};
}

std::string Joined(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string out;
  for (const std::string& name : names) out.append(out.empty() ? "" : ", ").append(name);
  return out;
}

// Whether an entry of the decoder input holds anything.
bool Holds(const reflect::MapEntry& entry) { return !entry.value.AsMap().empty(); }

}  // namespace

std::pair<std::string, bool> cache::get(const std::string& key) const {
  auto v = kv_.Load(key);
  if (!v) return {std::string(), false};
  return {std::move(*v), true};
}

void cache::set(const std::string& key, std::string value) { kv_.Store(key, std::move(value)); }

void cache::erase(const std::string& key) { kv_.Delete(key); }

std::map<std::string, std::string> cache::dump() const { return kv_.Snapshot(); }

// A known name needs only the shared lock. Another thread may add the name between the two locks,
// so try_emplace looks again under the exclusive lock and keeps what it finds; otherwise two
// callers could hold different caches for one name.
std::shared_ptr<cache> namespaceCache::mustGetCache(const std::string& name) {
  {
    std::shared_lock read(cachesMu_);
    if (auto it = caches_.find(name); it != caches_.end()) return it->second;
  }
  std::unique_lock write(cachesMu_);
  auto [it, inserted] = caches_.try_emplace(name, nullptr);
  if (inserted) it->second = std::make_shared<cache>();
  return it->second;
}

// Holders of a shared_ptr keep their cache alive, but what they write afterwards no longer reaches
// the map.
void namespaceCache::drain() {
  std::unique_lock write(cachesMu_);
  caches_.clear();
}

errors::Error namespaceCache::dump(const std::string& path) const {
  DumpContent all;
  {
    std::shared_lock read(cachesMu_);
    for (const auto& [name, c] : caches_) all[name] = c->dump();
  }
  return replaceFile(path, EncodeDump(all));
}

errors::Error namespaceCache::load(const std::string& path, std::size_t max_bytes) {
  drain();
  auto [file, open_err] = openForReading(path);
  if (open_err) return open_err;
  auto [bytes, read_err] = readAll(file, path, max_bytes);
  if (read_err) return read_err;
  // The whole dump is decoded before the first cache is filled, so a malformed one leaves no
  // partial content behind.
  auto content = DecodeDump(bytes);
  if (!content) return textfmt::Errorf(errors::Kind::kInvalid, "decode %s: not a namespace cache dump", path);
  for (auto& [name, pairs] : *content) {
    auto c = mustGetCache(name);
    for (auto& [key, value] : pairs) c->set(key, std::move(value));
  }
  return {};
}

errors::Result<reflect::Value> namespaceCache::decodeInput(std::size_t maxYamlBytes) const {
  std::vector<std::pair<std::string, std::shared_ptr<cache>>> held;
  {
    std::shared_lock read(cachesMu_);
    held.assign(caches_.begin(), caches_.end());
  }
  reflect::Map input;
  std::string unreadable;  // the errors of content that could not be parsed
  for (const auto& [name, c] : held) {
    const bool yaml = name.find(".yaml") != std::string::npos;
    const bool json = !yaml && name.find(".json") != std::string::npos;
    if (yaml || json) {
      auto [content, found] = c->get("content");
      if (!found || content.empty()) continue;
      auto [entry, err] = DocumentEntry(name, content, yaml, maxYamlBytes);
      if (err) unreadable.append(unreadable.empty() ? "" : "; ").append(err.Text());
      if (entry) input.push_back({reflect::Value(name), std::move(*entry)});
      continue;
    }
    reflect::Map pairs;
    for (auto& [key, value] : c->dump()) pairs.push_back({reflect::Value(key), reflect::Value(std::move(value))});
    input.push_back({reflect::Value(name), reflect::Value(std::move(pairs))});
  }
  errors::Error err;
  if (!unreadable.empty()) {
    err = errors::Error(errors::Kind::kInvalid, std::move(unreadable));
  } else if (std::none_of(input.begin(), input.end(), Holds)) {
    // Decoded, this would leave every field of the record as it starts.
    std::vector<std::string> names;
    for (const auto& [name, c] : held) names.push_back(name);
    err = textfmt::Errorf(errors::Kind::kInvalid, "nothing to decode: no namespace holds any content (namespaces: %s)",
                          textfmt::Clipped{Joined(names)});
  }
  return {reflect::Value(std::move(input)), std::move(err)};
}

}  // namespace confcenter
