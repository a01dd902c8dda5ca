/*
 * Keeps the one package-wide client and finds the settings it starts with: the environment first,
 * the settings file when that fails. Each start path ends in StartWithConf, which swaps the new
 * client into the shared state and then starts it. Readers copy the shared pointer out under the
 * lock and use the client after releasing it, so a replaced client lives on until its last holder
 * lets go.
 */
#include "confcenter/confcenter.h"

#include <filesystem>
#include <system_error>

#include "confcenter/file_io.h"
#include "platform/http/redact.h"
#include "platform/textfmt/textfmt.h"

namespace confcenter {
namespace {

// The package-wide client and the test hook, behind one lock. Made on first
// use, so that it goes away (joining the client's threads) before what was
// made earlier, such as the logger.
struct DefaultState {
  std::mutex mu;
  std::shared_ptr<Client> client;
  std::optional<Timing> timing;
};

DefaultState& State() {
  static DefaultState state;
  return state;
}

}  // namespace

std::shared_ptr<Client> defaultClient() {
  DefaultState& s = State();
  std::lock_guard lock(s.mu);
  return s.client;
}

std::optional<Source> ConfigSource() {
  const std::shared_ptr<Client> client = defaultClient();
  if (!client) return std::nullopt;
  const Conf& conf = client->conf();
  return Source{conf.AppID, conf.Cluster, conf.NameSpaceNames, http::RedactURL(conf.IP)};
}

std::optional<RequestStatus> DefaultRequestStatus() {
  const std::shared_ptr<Client> client = defaultClient();
  if (!client) return std::nullopt;
  return client->requestStatus();
}

errors::Error Start(HealthHandler health, std::size_t maxYamlBytes) {
  auto [conf, err] = NewConfWithENV();
  // Any error from the environment leads to the file, and only the file's error can then reach the
  // caller.
  if (err) return StartWithConfFile(std::string(kSettingsFile), std::move(health), maxYamlBytes);
  return StartWithConf(std::move(conf), std::move(health), maxYamlBytes);
}

errors::Result<Conf> StartSettings() {
  auto [env_conf, env_err] = NewConfWithENV();
  auto [conf, err] = env_err ? NewConf(std::string(kSettingsFile)) : errors::Result<Conf>{std::move(env_conf), {}};
  if (err) return {Conf{}, err};
  if (conf.TagName.empty()) conf.TagName = "config";
  return {std::move(conf), {}};
}

std::optional<std::string> SettingsFallbackHint() {
  const std::vector<std::string_view> missing = MissingEnvironment();
  if (missing.empty()) return std::nullopt;
  std::string names;
  for (std::string_view name : missing) {
    if (!names.empty()) names.append(" and ");
    names.append(name);
  }
  // With an error_code, a failing absolute() reports through ec; the hint then shows the relative
  // name instead.
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::absolute(kSettingsFile, ec);
  // Said after the start failed: the file may be missing or unreadable.
  const bool readable = !openForReading(std::string(kSettingsFile)).err;
  return textfmt::Sprintf("confcenter: %s not set, so the settings were %s %s; see tablemates --help", names,
                          readable ? "read from" : "looked for in", ec ? std::string(kSettingsFile) : file.string());
}

errors::Error StartWithConfFile(const std::string& path, HealthHandler health, std::size_t maxYamlBytes) {
  auto [conf, err] = NewConf(path);
  // Returning here leaves the client stored earlier, if there is one, in place.
  if (err) return err;
  return StartWithConf(std::move(conf), std::move(health), maxYamlBytes);
}

errors::Error StartWithConf(Conf conf, HealthHandler health, std::size_t maxYamlBytes) {
  if (conf.TagName.empty()) conf.TagName = "config";
  DefaultState& s = State();
  std::shared_ptr<Client> client;
  std::shared_ptr<Client> previous;
  {
    std::lock_guard lock(s.mu);
    client = NewClient(std::move(conf), s.timing.value_or(Timing{}), std::move(health), maxYamlBytes);
    previous = std::exchange(s.client, client);
  }
  previous.reset();  // outside the lock: this may join the old client's threads
  // Runs without the lock, so defaultClient() does not block while the first fetch is under way.
  // The local pointer keeps the client alive if another start replaces it meanwhile.
  return client->Start();
}

// The client stays stored after it stops, so defaultClient() still returns it.
errors::Error Stop() {
  if (auto client = defaultClient()) return client->Stop();
  return {};
}

void SetTimingForTesting(std::optional<Timing> timing) {
  DefaultState& s = State();
  std::lock_guard lock(s.mu);
  s.timing = timing;
}

void ResetForTesting() {
  DefaultState& s = State();
  // Declared outside the block so that the client is let go after the lock is released, as this
  // may join its threads.
  std::shared_ptr<Client> previous;
  {
    std::lock_guard lock(s.mu);
    previous = std::move(s.client);
  }
}

}  // namespace confcenter
