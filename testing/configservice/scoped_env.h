// Sets the configuration-center client's environment variables for one test
// and puts back what was there before.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
 public:
  static constexpr const char* kNames[] = {"confcenter_appid",      "confcenter_cluster",
                                           "confcenter_namespaces", "confcenter_ip",
                                           "confcenter_tagname",    "confcenter_onenamespacemode",
                                           "confcenter_secret",     "confcenter_ca_file"};

  // Unsets the client's variables, then sets those in values.
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testsupport
