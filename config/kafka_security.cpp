#include "config/kafka_security.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/reflect/fields.h"
#include "platform/textfmt/textfmt.h"

namespace config {
namespace {

constexpr std::array<std::string_view, 4> kProtocols = {"plaintext", "ssl", "sasl_plaintext", "sasl_ssl"};
constexpr std::array<std::string_view, 3> kMechanisms = {"PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512"};

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <std::size_t N>
std::optional<std::string> OneOf(const std::array<std::string_view, N>& values, std::string_view value) {
  for (std::string_view v : values) {
    if (SameLetters(v, value)) return std::string(v);
  }
  return std::nullopt;
}

template <std::size_t N>
std::string Listed(const std::array<std::string_view, N>& values) {
  std::string out;
  for (std::string_view v : values) {
    if (!out.empty()) out.append(", ");
    out.append(v);
  }
  return out;
}

template <class M>
std::string KeyOf(M KafkaConfig::*member) {
  return std::string(reflect::TagOf(&EntityServer::Kafka, "yaml")) + "." +
         std::string(reflect::TagOf(member, "yaml"));
}

}  // namespace

std::optional<std::string> KafkaSecurityProtocol(std::string_view value) { return OneOf(kProtocols, value); }

std::optional<std::string> KafkaSaslMechanism(std::string_view value) { return OneOf(kMechanisms, value); }

errors::Error CheckKafkaSecurity(const KafkaConfig& kafka) {
  std::optional<std::string> protocol;
  if (!kafka.SecurityProtocol.empty()) {
    protocol = KafkaSecurityProtocol(kafka.SecurityProtocol);
    if (!protocol) {
      return textfmt::Errorf(errors::Kind::kInvalid, "%s: %q is not one of %s", KeyOf(&KafkaConfig::SecurityProtocol),
                             kafka.SecurityProtocol, Listed(kProtocols));
    }
  }
  if (!kafka.SaslMechanism.empty() && !KafkaSaslMechanism(kafka.SaslMechanism)) {
    return textfmt::Errorf(errors::Kind::kInvalid, "%s: %q is not one of %s", KeyOf(&KafkaConfig::SaslMechanism),
                           kafka.SaslMechanism, Listed(kMechanisms));
  }
  if (protocol && protocol->starts_with("sasl_") && kafka.SaslMechanism.empty()) {
    return textfmt::Errorf(errors::Kind::kInvalid, "%s: needed with %s %s, one of %s",
                           KeyOf(&KafkaConfig::SaslMechanism), KeyOf(&KafkaConfig::SecurityProtocol), *protocol,
                           Listed(kMechanisms));
  }
  return {};
}

}  // namespace config
