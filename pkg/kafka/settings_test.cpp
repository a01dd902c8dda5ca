/*
 * Checks the consumer settings against the real librdkafka configuration object, and the
 * Notification helpers against fixed tables. The settings tests start from the defaults, change
 * some entries and pass the map through BuildConf, so a property name or value the client does not
 * accept fails here without a broker. The printing tests go through textfmt's %v, the same path a
 * log line would take.
 */
#include <gtest/gtest.h>

#include "pkg/kafka/notification.h"
#include "pkg/kafka/settings.h"
#include "platform/textfmt/textfmt.h"

namespace kafka {
namespace {

TEST(ConsumerSettings, DefaultsAreAcceptedByTheClient) {
  auto [conf, err] = BuildConf(DefaultConsumerSettings());
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(conf, nullptr);
}

TEST(ConsumerSettings, RejectedValueIsAnInvalidError) {
  struct Case {
    std::string name, value;
  };
  // One case for each way to be refused: an unknown name, text where a number is due, and a word
  // outside the property's fixed choices.
  const Case cases[] = {{"no.such.property", "1"}, {"session.timeout.ms", "soon"}, {"auto.offset.reset", "sideways"}};
  for (const Case& c : cases) {
    ConsumerSettings s = DefaultConsumerSettings();
    s.values[c.name] = c.value;
    auto [conf, err] = BuildConf(s);
    EXPECT_EQ(conf, nullptr) << c.name;
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid) << c.name;
    // The error carries librdkafka's own text, so this also pins that the text names the offending
    // property.
    EXPECT_NE(err.Text().find(c.name), std::string::npos) << err.Text();
  }
}

TEST(ConsumerSettings, SecurityKeysReachTheClientOnlyWhenGiven) {
  ConsumerSettings none = DefaultConsumerSettings();
  // A section with no security keys must leave the defaults exactly as they were, plaintext
  // protocol included.
  AddSecuritySettings(none, config::KafkaConfig{});
  EXPECT_EQ(none.values, DefaultConsumerSettings().values);

  config::KafkaConfig k;
  k.SecurityProtocol = "SASL_SSL";
  k.SaslMechanism = "scram-sha-512";
  k.SaslUsername = "tm";
  k.SaslPassword = "sasl-pw";
  k.SslCAFile = "/etc/ssl/ca.pem";
  k.SslCertFile = "/etc/ssl/client.pem";
  k.SslKeyFile = "/etc/ssl/client-key.pem";
  k.SslKeyPassword = "key-pw";
  ConsumerSettings s = DefaultConsumerSettings();
  AddSecuritySettings(s, k);
  // Read back from the client's own configuration: every name is one it knows.
  auto [conf, err] = BuildConf(s);
  ASSERT_FALSE(err) << err.Text();
  // The settings write sasl.mechanism, which librdkafka treats as an alias, so the value is read
  // back under sasl.mechanisms. The first two values also differ in case from the input:
  // "SASL_SSL" becomes "sasl_ssl" and "scram-sha-512" becomes "SCRAM-SHA-512".
  const std::pair<const char*, const char*> want[] = {
      {"security.protocol", "sasl_ssl"},     {"sasl.mechanisms", "SCRAM-SHA-512"},
      {"sasl.username", "tm"},               {"sasl.password", "sasl-pw"},
      {"ssl.ca.location", "/etc/ssl/ca.pem"}, {"ssl.certificate.location", "/etc/ssl/client.pem"},
      {"ssl.key.location", "/etc/ssl/client-key.pem"}, {"ssl.key.password", "key-pw"},
  };
  for (const auto& [name, value] : want) {
    std::string got;
    EXPECT_EQ(conf->get(name, got), RdKafka::Conf::CONF_OK) << name;
    EXPECT_EQ(got, value) << name;
  }
  const std::string printed = textfmt::Sprintf("%v", s);
  EXPECT_EQ(printed.find("sasl-pw"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("key-pw"), std::string::npos) << printed;
}

TEST(ConsumerSettings, FetchKeysWhereGivenAndAPrefetchForThePipelinedRecorder) {
  using Opt = std::optional<std::int64_t>;
  struct Case {
    std::string name;
    Opt min_messages, kbytes, wait_ms;
    bool pipelined;
    std::string want;  // queued.min.messages queued.max.messages.kbytes fetch.wait.max.ms
  };
  // The mixed rows show that a single prefetch key keeps the default for the other, while the wait
  // does not count as prefetch. The wait of 0 is a given value, distinct from an absent one, and
  // so replaces 250.
  const Case cases[] = {
      {"nothing given", {}, {}, {}, false, "10000 4096 250"},
      {"pipelined, nothing given", {}, {}, {}, true, "100000 16384 250"},
      {"every key given", 50000, 8192, 10, false, "50000 8192 10"},
      {"pipelined with a prefetch given", 20000, {}, {}, true, "20000 4096 250"},
      {"pipelined with kbytes given", {}, 1024, 0, true, "10000 1024 0"},
      {"pipelined with the wait only", {}, {}, 10, true, "100000 16384 10"},
  };
  for (const Case& c : cases) {
    ConsumerSettings s = DefaultConsumerSettings();
    ApplyFetchKeys(s, c.min_messages, c.kbytes, c.wait_ms, c.pipelined);
    EXPECT_EQ(s.values["queued.min.messages"] + " " + s.values["queued.max.messages.kbytes"] + " " +
                  s.values["fetch.wait.max.ms"],
              c.want)
        << c.name;
    EXPECT_FALSE(BuildConf(s).err) << c.name;
  }
}

TEST(ConsumerSettings, PrintoutMasksSecrets) {
  // The entries are listed in another order than they print: the map sorts by name, which puts
  // sasl.oauthbearer.client.secret before sasl.password.
  ConsumerSettings s{{{"group.id", "g"},
                      {"sasl.password", "hunter2"},
                      {"ssl.key.password", "k-pw"},
                      {"ssl.key.pem", "PEM"},
                      {"sasl.oauthbearer.client.secret", "oauth"}}};
  const std::string printed = textfmt::Sprintf("%v", s);
  const std::string mask(textfmt::kSecretMask);
  EXPECT_EQ(printed, "map[group.id:g sasl.oauthbearer.client.secret:" + mask + " sasl.password:" + mask +
                         " ssl.key.password:" + mask + " ssl.key.pem:" + mask + "]");
}

// Gives the nested braces in the tables below a definite type, so that P({}) is plainly an empty
// map.
PartitionsByTopic P(std::initializer_list<std::pair<const std::string, std::vector<std::int32_t>>> l) {
  return PartitionsByTopic(l);
}

TEST(Notification, Minus) {
  struct Case {
    PartitionsByTopic a, b, want;
  };
  // In the third row nothing of "t" remains, and the topic itself has to vanish: a "t" with an
  // empty list would not equal the empty map. The last row does the same for "u" while "t" stays.
  const Case cases[] = {
      {P({{"t", {0, 1, 2}}}), P({}), P({{"t", {0, 1, 2}}})},
      {P({{"t", {0, 1, 2}}}), P({{"t", {1}}}), P({{"t", {0, 2}}})},
      {P({{"t", {0, 1}}}), P({{"t", {0, 1, 2}}}), P({})},
      {P({{"t", {0}}, {"u", {3}}}), P({{"u", {3}}}), P({{"t", {0}}})},
  };
  for (const Case& c : cases) EXPECT_EQ(Minus(c.a, c.b), c.want);
}

TEST(Notification, PrintedForm) {
  struct Case {
    Notification n;
    std::string want;
  };
  // Empty maps are still printed as map[], and the error text stands between the type and the
  // maps.
  const Case cases[] = {
      {{NotificationType::kRebalanceStart, {}, {}, P({{"t", {0, 1}}}), {}},
       "rebalance start claimed:map[] released:map[] current:map[t:[0 1]]"},
      {{NotificationType::kRebalanceOK, P({{"t", {2}}}), P({{"t", {0}}}), P({{"t", {1, 2}}}), {}},
       "rebalance OK claimed:map[t:[2]] released:map[t:[0]] current:map[t:[1 2]]"},
      {{NotificationType::kRebalanceError, {}, P({{"t", {1}}}), {}, "Local: Erroneous state"},
       "rebalance error: Local: Erroneous state claimed:map[] released:map[t:[1]] current:map[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(textfmt::Sprintf("%v", c.n), c.want);
}

}  // namespace
}  // namespace kafka
