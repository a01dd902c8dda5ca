/*
 * Builds the consumer's property map in layers and turns it into a librdkafka configuration.
 * DefaultConsumerSettings gives the base, AddSecuritySettings and ApplyFetchKeys overwrite single
 * entries in it, and BuildConf passes the result to the client, which judges names and values. The
 * map itself accepts anything, so a mistake surfaces only in BuildConf. Printing goes through
 * TextFormat, which asks IsSecretSetting about each name.
 */
#include "pkg/kafka/settings.h"

#include "config/kafka_security.h"

namespace kafka {

// The substrings catch names such as sasl.password and sasl.oauthbearer.client.secret; the exact
// names hold key material or credentials without either word in them, so a new property of that
// sort has to be added here.
bool IsSecretSetting(std::string_view name) {
  return name.find("password") != std::string_view::npos || name.find("secret") != std::string_view::npos ||
         name == "ssl.key.pem" || name == "ssl_key" || name == "sasl.oauthbearer.config";
}

void TextFormat(std::string& out, const textfmt::Spec&, const ConsumerSettings& settings) {
  out.append("map[");
  bool first = true;
  for (const auto& [name, value] : settings.values) {
    if (!first) out.push_back(' ');
    first = false;
    out.append(name);
    out.push_back(':');
    out.append(IsSecretSetting(name) ? textfmt::kSecretMask : std::string_view(value));
  }
  out.push_back(']');
}

ConsumerSettings DefaultConsumerSettings() {
  return ConsumerSettings{{
      {"security.protocol", "plaintext"},
      {"auto.offset.reset", "earliest"},
      // Offsets of handled messages only are stored; the periodic commit and
      // the one at close send them.
      {"enable.auto.offset.store", "false"},
      {"enable.auto.commit", "true"},
      {"auto.commit.interval.ms", "1000"},
      {"partition.assignment.strategy", "range"},
      {"session.timeout.ms", "30000"},
      {"heartbeat.interval.ms", "3000"},
      {"fetch.min.bytes", "1"},
      {"max.partition.fetch.bytes", "1048576"},
      {"fetch.wait.max.ms", "250"},
      // Negotiate request versions; 0.10.0 only where a broker cannot tell.
      {"api.version.request", "true"},
      {"broker.version.fallback", "0.10.0"},
      // Messages are handled one at a time, so a small local prefetch keeps
      // the partitions busy and bounds memory whatever the backlog.
      {"queued.min.messages", "10000"},
      {"queued.max.messages.kbytes", "4096"},
  }};
}

void AddSecuritySettings(ConsumerSettings& settings, const config::KafkaConfig& kafka) {
  auto& v = settings.values;
  if (!kafka.SecurityProtocol.empty()) {
    // A spelling the config function does not recognise goes through unchanged, which leaves the
    // verdict to librdkafka in BuildConf.
    v["security.protocol"] = config::KafkaSecurityProtocol(kafka.SecurityProtocol).value_or(kafka.SecurityProtocol);
  }
  if (!kafka.SaslMechanism.empty()) {
    v["sasl.mechanism"] = config::KafkaSaslMechanism(kafka.SaslMechanism).value_or(kafka.SaslMechanism);
  }
  // The pairs hold pointers into kafka, so no string is copied until it is known to be set; an
  // empty one leaves the map untouched.
  for (const auto& [name, value] : {std::pair{"sasl.username", &kafka.SaslUsername},
                                    std::pair{"sasl.password", &kafka.SaslPassword},
                                    std::pair{"ssl.ca.location", &kafka.SslCAFile},
                                    std::pair{"ssl.certificate.location", &kafka.SslCertFile},
                                    std::pair{"ssl.key.location", &kafka.SslKeyFile},
                                    std::pair{"ssl.key.password", &kafka.SslKeyPassword}}) {
    if (!value->empty()) v[name] = *value;
  }
}

void ApplyFetchKeys(ConsumerSettings& settings, std::optional<std::int64_t> queued_min_messages,
                    std::optional<std::int64_t> queued_max_kbytes, std::optional<std::int64_t> fetch_wait_max_ms,
                    bool pipelined) {
  // One given prefetch key switches off both pipelined values: with 20000 messages given and no
  // kilobytes, the result is 20000 and the 4096 already in the default settings, not 16384.
  if (pipelined && !queued_min_messages && !queued_max_kbytes) {
    settings.values["queued.min.messages"] = kPipelinedQueuedMinMessages;
    settings.values["queued.max.messages.kbytes"] = kPipelinedQueuedMaxKbytes;
  }
  if (queued_min_messages) settings.values["queued.min.messages"] = std::to_string(*queued_min_messages);
  if (queued_max_kbytes) settings.values["queued.max.messages.kbytes"] = std::to_string(*queued_max_kbytes);
  if (fetch_wait_max_ms) settings.values["fetch.wait.max.ms"] = std::to_string(*fetch_wait_max_ms);
}

errors::Result<std::unique_ptr<RdKafka::Conf>> BuildConf(const ConsumerSettings& settings) {
  std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  std::string errstr;
  // The map iterates in name order, so with several bad values the alphabetically first one is
  // reported.
  for (const auto& [name, value] : settings.values) {
    if (conf->set(name, value, errstr) != RdKafka::Conf::CONF_OK) {
      return {nullptr, errors::Error(errors::Kind::kInvalid, errstr)};
    }
  }
  return {std::move(conf), errors::Error{}};
}

}  // namespace kafka
