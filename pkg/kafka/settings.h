// The consumer's librdkafka settings: what is set, how it prints, and the
// step that turns them into a validated librdkafka configuration.
#pragma once

#include <librdkafka/rdkafkacpp.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "config/entity.h"
#include "platform/errors/errors.h"
#include "platform/textfmt/textfmt.h"

namespace kafka {

// Settings by librdkafka property name. Prints as map[name:value ...] with
// secret values masked.
struct ConsumerSettings {
  std::map<std::string, std::string> values;
};

// True for properties whose values must never be printed.
bool IsSecretSetting(std::string_view name);

void TextFormat(std::string& out, const textfmt::Spec& spec, const ConsumerSettings& settings);

// The consumer settings in force, set explicitly wherever librdkafka's own
// defaults differ: plaintext, oldest offset without a commit, range
// assignment, 30 s session, 3 s heartbeat, marked offsets committed every
// second, fetch sizes and wait, protocol negotiation with 0.10.0 as fallback.
ConsumerSettings DefaultConsumerSettings();

// The kafka section's security keys as the client's properties
// (security.protocol, sasl.mechanism, sasl.username, sasl.password,
// ssl.ca.location, ssl.certificate.location, ssl.key.location,
// ssl.key.password), each only when the document gives it; the protocol and
// the mechanism in the form the client takes. Values already checked by
// config::CheckKafkaSecurity.
void AddSecuritySettings(ConsumerSettings& settings, const config::KafkaConfig& kafka);

// Sets every value on a new librdkafka configuration; the first value it
// rejects is the error (librdkafka's text).
errors::Result<std::unique_ptr<RdKafka::Conf>> BuildConf(const ConsumerSettings& settings);

}  // namespace kafka
