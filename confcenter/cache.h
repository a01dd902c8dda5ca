// The namespace caches: the last known key/value content of every
// namespace, one cache per namespace, and the local dump file of all of
// them.
//
// A cache, once handed out by mustGetCache, is never replaced: whoever holds
// it keeps writing into the live one. Only drain removes caches from the map.
// The map is guarded by a read-write lock; the pairs inside a cache need no
// lock of the caller.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "confcenter/sync_map.h"
#include "platform/errors/errors.h"
#include "platform/reflect/decode.h"
#include "platform/reflect/documents.h"
#include "platform/reflect/fields.h"
#include "platform/reflect/value.h"

namespace confcenter {

class cache {
 public:
  // The value and true when the key is present.
  std::pair<std::string, bool> get(const std::string& key) const;
  void set(const std::string& key, std::string value);
  // Removes key; a missing key is no error. (The name `delete` is taken by C++.)
  void erase(const std::string& key);
  // A fresh copy of all pairs, made in one walk.
  std::map<std::string, std::string> dump() const;

 private:
  SyncMap<std::string, std::string> kv_;
};

class namespaceCache {
 public:
  // The cache of name, made when missing; never fails.
  std::shared_ptr<cache> mustGetCache(const std::string& name);
  // Removes every namespace cache.
  void drain();
  // Writes every namespace's pairs to the dump file at path.
  errors::Error dump(const std::string& path) const;
  // Replaces the caches by the dump file's content; after a failure the
  // caches are empty. A file larger than max_bytes is refused unread.
  errors::Error load(const std::string& path, std::size_t max_bytes);

  // The decoder input: namespace name to entry. A name containing ".yaml"
  // (else ".json") gives the document in its "content" key, parsed (no entry
  // when "content" is missing or empty or the document holds no node); any
  // other name gives its plain pairs. Content that the reader cannot parse
  // (YAML content longer than maxYamlBytes, or whose aliases make more than
  // its budget, included), JSON content longer than maxYamlBytes, and a
  // document that is not a mapping give an empty map and an error naming the
  // namespace and where the reader stopped (or the limit). An input in which
  // no entry holds anything is an error too.
  errors::Result<reflect::Value> decodeInput(
      std::size_t maxYamlBytes = reflect::kMaxYamlBytes) const;

  // Decodes the caches into target: the whole input, or its single entry
  // when oneNamespace is on and the input holds exactly one. The error of
  // unreadable content comes first; what could be read is decoded all the same.
  template <reflect::Described T>
  errors::Error decode(T* target, bool oneNamespace, std::string_view tagName,
                       std::size_t maxYamlBytes = reflect::kMaxYamlBytes) const {
    const auto [input, read_err] = decodeInput(maxYamlBytes);
    const auto& entries = input.AsMap();
    const errors::Error decode_err = oneNamespace && entries.size() == 1
                                         ? reflect::Decode(entries.front().value, *target, tagName)
                                         : reflect::Decode(input, *target, tagName);
    if (!read_err) return decode_err;
    if (!decode_err) return read_err;
    return errors::Error(read_err.kind(), read_err.Text() + "; " + decode_err.Text());
  }

 private:
  mutable std::shared_mutex cachesMu_;  // guards caches_
  std::map<std::string, std::shared_ptr<cache>> caches_;
};

}  // namespace confcenter
