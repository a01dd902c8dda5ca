#include "config/kafka_security.h"

#include <gtest/gtest.h>

#include <string>

namespace config {
namespace {

TEST(KafkaSecurity, ValuesTakenAndRefusedByTheirKey) {
  struct Case {
    const char* name;
    KafkaConfig kafka;
    std::string error;  // "" = taken
  };
  const auto with = [](std::string protocol, std::string mechanism) {
    KafkaConfig k;
    k.SecurityProtocol = std::move(protocol);
    k.SaslMechanism = std::move(mechanism);
    k.SaslPassword = "pw-secret";
    return k;
  };
  const Case cases[] = {
      {"none given", KafkaConfig{}, ""},
      {"plaintext", with("plaintext", ""), ""},
      {"ssl", with("ssl", ""), ""},
      {"upper case as the Java clients write it", with("SASL_SSL", "scram-sha-512"), ""},
      {"sasl_plaintext with PLAIN", with("sasl_plaintext", "PLAIN"), ""},
      {"sasl_ssl with SCRAM-SHA-256", with("sasl_ssl", "SCRAM-SHA-256"), ""},
      {"a mechanism without a SASL protocol is harmless", with("ssl", "PLAIN"), ""},
      {"unknown protocol", with("tls", ""),
       "kafka.security_protocol: \"tls\" is not one of plaintext, ssl, sasl_plaintext, sasl_ssl"},
      {"protocol with a blank", with("ssl ", ""),
       "kafka.security_protocol: \"ssl \" is not one of plaintext, ssl, sasl_plaintext, sasl_ssl"},
      {"unknown mechanism", with("sasl_ssl", "GSSAPI"),
       "kafka.sasl_mechanism: \"GSSAPI\" is not one of PLAIN, SCRAM-SHA-256, SCRAM-SHA-512"},
      {"SCRAM without its hash", with("sasl_ssl", "SCRAM"),
       "kafka.sasl_mechanism: \"SCRAM\" is not one of PLAIN, SCRAM-SHA-256, SCRAM-SHA-512"},
      {"SASL without a mechanism", with("sasl_plaintext", ""),
       "kafka.sasl_mechanism: needed with kafka.security_protocol sasl_plaintext, one of PLAIN, SCRAM-SHA-256, "
       "SCRAM-SHA-512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const errors::Error err = CheckKafkaSecurity(c.kafka);
    EXPECT_EQ(err.Text(), c.error);
    if (err) {
      EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
    }
    EXPECT_EQ(err.Text().find("pw-secret"), std::string::npos);
  }
}

TEST(KafkaSecurity, FormsGivenToTheClient) {
  EXPECT_EQ(KafkaSecurityProtocol("SASL_SSL"), "sasl_ssl");
  EXPECT_EQ(KafkaSaslMechanism("scram-sha-256"), "SCRAM-SHA-256");
  EXPECT_EQ(KafkaSaslMechanism("PLAINTEXT"), std::nullopt);
}

}  // namespace
}  // namespace config
