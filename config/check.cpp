/*
 * Takes a document through the client settings, the decoding and the Kafka security check, in that
 * order, and stops at the first error with an empty result.
 */
#include "config/check.h"

#include <string>
#include <utility>

#include "config/kafka_security.h"
#include "config/required.h"
#include "confcenter/confcenter.h"

namespace config {

errors::Result<Checked> CheckDocument(std::string content, std::size_t max_namespace_bytes) {
  auto [conf, settings_err] = confcenter::StartSettings();
  if (settings_err) {
    std::string text = "client settings: " + settings_err.Text();
    if (const auto hint = confcenter::SettingsFallbackHint()) text.append("; ").append(*hint);
    return {Checked{}, errors::Error(settings_err.kind(), std::move(text))};
  }
  Checked checked;
  if (errors::Error err = confcenter::UnmarshalContent(conf, std::move(content), &checked.record, max_namespace_bytes)) {
    return {Checked{}, err};
  }
  if (checked.record.Kafka) {
    if (errors::Error err = CheckKafkaSecurity(*checked.record.Kafka)) return {Checked{}, err};
  }
  // Missing entries are a finding, returned beside an empty error, so callers must look at both.
  checked.missing_for_start = MissingForStart(checked.record);
  return {std::move(checked), {}};
}

}  // namespace config
