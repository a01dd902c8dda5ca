// Puts the process's configuration record back as it was when the object
// was made: a test that publishes a record of its own holds one, so that
// the next test (in any order) starts from the same record.
#pragma once

#include "config/config.h"

namespace testsupport {

class SavedConfig {
 public:
  SavedConfig() : saved_(config::Current()) {}
  ~SavedConfig() { config::Publish(saved_); }
  SavedConfig(const SavedConfig&) = delete;
  SavedConfig& operator=(const SavedConfig&) = delete;

 private:
  const config::EntityServer saved_;
};

}  // namespace testsupport
