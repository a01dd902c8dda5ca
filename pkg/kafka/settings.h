// The consumer's librdkafka settings: what is set, how it prints, and the
// step that turns them into a validated librdkafka configuration.
#pragma once

#include <librdkafka/rdkafkacpp.h>

#include <cstdint>
#include <map>
#include <optional>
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
// The prefetch a pipelined recorder gets when the kafka section gives none:
// enough messages per partition to keep it busy, its memory bounded by the
// kilobytes of the one consumer queue.
inline constexpr char kPipelinedQueuedMinMessages[] = "100000";
inline constexpr char kPipelinedQueuedMaxKbytes[] = "16384";

// The prefetch ("queued.min.messages", "queued.max.messages.kbytes") and
// "fetch.wait.max.ms" the kafka section gives; for a pipelined recorder
// without a prefetch given, kPipelinedQueuedMinMessages and
// kPipelinedQueuedMaxKbytes (each key given keeps its own value).
void ApplyFetchKeys(ConsumerSettings& settings, std::optional<std::int64_t> queued_min_messages,
                    std::optional<std::int64_t> queued_max_kbytes, std::optional<std::int64_t> fetch_wait_max_ms,
                    bool pipelined);

// Sets every value on a new librdkafka configuration; the first value it
// rejects is the error (librdkafka's text).
errors::Result<std::unique_ptr<RdKafka::Conf>> BuildConf(const ConsumerSettings& settings);

}  // namespace kafka
