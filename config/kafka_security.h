// The values the kafka section's security keys take: checked at start,
// before the consumer is made, and on every change, so that a value outside
// them is told by its key rather than as a library error later.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/entity.h"
#include "platform/errors/errors.h"

namespace config {

// security_protocol: plaintext, ssl, sasl_plaintext, sasl_ssl (any case);
// the form given to the client, nullopt for any other text.
std::optional<std::string> KafkaSecurityProtocol(std::string_view value);
// sasl_mechanism: PLAIN, SCRAM-SHA-256, SCRAM-SHA-512 (any case); likewise.
std::optional<std::string> KafkaSaslMechanism(std::string_view value);

// No error when every security key of kafka is absent or takes one of its
// values; a SASL protocol also needs sasl_mechanism. The error names the key
// ("kafka.security_protocol: \"tls\" is not one of …"), never a secret.
errors::Error CheckKafkaSecurity(const KafkaConfig& kafka);

}  // namespace config
