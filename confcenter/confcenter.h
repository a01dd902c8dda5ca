// The entry points of the configuration-center client: start the
// package-wide client (defaultClient) from the environment or a settings
// file, decode the namespace contents into the caller's record, and keep
// that record up to date on every change.
//
//   config::EntityServer record;
//   auto err = confcenter::StartAndUnmarshalOnChange(&record,
//       [](const confcenter::ChangeEvent& event, const errors::Error& err) { ... });
//
// At start the first notification cycle has fetched every namespace (or the
// dump file was loaded) and the record is decoded in place before the call
// returns; the callback is not called for this first load. On every change
// event the change thread decodes the whole cached configuration into a
// fresh record and, when that succeeds, copies it over the caller's record
// (a field the new configuration no longer fills ends zero or absent), then
// calls the callback; on a decoding error the record is left as it was and
// the callback gets the error.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "confcenter/change.h"
#include "confcenter/client.h"
#include "confcenter/conf.h"
#include "confcenter/health.h"
#include "platform/errors/errors.h"
#include "platform/reflect/fields.h"

namespace confcenter {

// The package-wide client; nullptr before the first StartWithConf.
std::shared_ptr<Client> defaultClient();

// Where the package-wide client looks for the configuration, for messages:
// the settings that say so, and never a secret.
struct Source {
  std::string AppID;
  std::string Cluster;
  std::vector<std::string> NameSpaceNames;
  std::string IP;  // userinfo masked: "******@host:port"
};
// The source of defaultClient; nullopt before the first StartWithConf (no
// settings were found).
std::optional<Source> ConfigSource();
// How defaultClient's requests stand; nullopt before the first StartWithConf.
std::optional<RequestStatus> DefaultRequestStatus();
// The health handler, when given, hears of the client's failing and
// recovered requests from the first one on (client.h). YAML or JSON namespace
// content longer than maxYamlBytes is a decoding error, never parsed.

inline constexpr std::string_view kSettingsFile = "confcenter.json";

// Settings from the environment, else from kSettingsFile; then StartWithConf.
errors::Error Start(HealthHandler health = {}, std::size_t maxYamlBytes = reflect::kMaxYamlBytes);

// The settings Start would run with: from the environment, else from
// kSettingsFile (NewConf, which prints when the file cannot be opened), an
// empty TagName made "config" as StartWithConf does. Nothing starts.
errors::Result<Conf> StartSettings();

// Decodes content as the published "content" of the first namespace of
// conf, with a client of those settings that never starts: the reader, the
// size limit, the one-namespace mode and the tag key of every change, and
// nothing fetched. A first namespace that is no YAML or JSON document (no
// ".yaml" or ".json" in its name) is refused: its content would not be read.
template <reflect::Described T>
errors::Error UnmarshalContent(const Conf& conf, std::string content, T* record,
                               std::size_t maxYamlBytes = reflect::kMaxYamlBytes) {
  const std::string name = conf.NameSpaceNames.empty() ? std::string() : conf.NameSpaceNames.front();
  if (name.find(".yaml") == std::string::npos && name.find(".json") == std::string::npos) {
    return errors::Error(errors::Kind::kInvalid,
                         "namespace \"" + name + "\" holds plain pairs, not a YAML or JSON document");
  }
  Client client(conf, Timing{}, {}, maxYamlBytes);
  client.caches().mustGetCache(name)->set("content", std::move(content));
  return client.Unmarshal(record);
}

// When the environment does not give the settings (so Start read
// kSettingsFile), one line naming the variables missing, the settings file's
// absolute path (read from, or looked for in when it cannot be read) and where
// to read more; nullopt when the environment gives them.
std::optional<std::string> SettingsFallbackHint();
// Settings from the file at path; then StartWithConf.
errors::Error StartWithConfFile(const std::string& path, HealthHandler health = {},
                                std::size_t maxYamlBytes = reflect::kMaxYamlBytes);
// An empty TagName becomes "config"; makes the client, stores it as
// defaultClient (also when its start then fails) and starts it.
errors::Error StartWithConf(Conf conf, HealthHandler health = {}, std::size_t maxYamlBytes = reflect::kMaxYamlBytes);

// Start, then decode defaultClient's caches into record.
template <reflect::Described T>
errors::Error StartAndUnmarshal(T* record, HealthHandler health = {}, std::size_t maxYamlBytes = reflect::kMaxYamlBytes) {
  if (auto err = Start(std::move(health), maxYamlBytes)) return err;
  return defaultClient()->Unmarshal(record);
}

// StartAndUnmarshal, then on every change: decode into a fresh T, copy it
// over *record (holding record_lock exclusively for the copy when given)
// and call callback with the event and the decoding error, if any.
template <reflect::Described T>
errors::Error StartAndUnmarshalOnChange(T* record,
                                        std::function<void(const ChangeEvent&, const errors::Error&)> callback,
                                        std::shared_mutex* record_lock = nullptr, HealthHandler health = {},
                                        std::size_t maxYamlBytes = reflect::kMaxYamlBytes) {
  if (auto err = StartAndUnmarshal(record, std::move(health), maxYamlBytes)) return err;
  // The change thread belongs to this client and is joined before the client
  // goes away, so the plain pointer stays valid for every call.
  Client* client = defaultClient().get();
  client->OnConfigChange([client, record, callback = std::move(callback), record_lock](const ChangeEvent& event) {
    T fresh{};
    if (auto err = client->Unmarshal(&fresh)) {
      if (callback) callback(event, err);
      return;
    }
    {
      std::unique_lock<std::shared_mutex> lock;
      if (record_lock != nullptr) lock = std::unique_lock<std::shared_mutex>(*record_lock);
      *record = std::move(fresh);
    }
    if (callback) callback(event, errors::Error());
  });
  return {};
}

// Stop of defaultClient (nothing when there is none).
errors::Error Stop();

// Test hooks: the timing of the clients StartWithConf makes from now on
// (nullopt restores the standard one), and dropping defaultClient, which
// stops and joins its threads.
void SetTimingForTesting(std::optional<Timing> timing);
void ResetForTesting();

}  // namespace confcenter
