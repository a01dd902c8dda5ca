/*
 * Checks the start-up requirements in two steps. The first test gives records straight to
 * MissingForStart, each a complete record with one change made to it. The second publishes such
 * records and reads the error of CheckForStart, so it depends on process-wide state: the current
 * record and the settings last given to the confcenter client. Its steps build on each other and
 * must stay in order.
 */
#include "config/required.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "confcenter/confcenter.h"
#include "platform/textfmt/clip.h"
#include "testing/config/saved_config.h"
#include "testing/net/ports.h"

namespace config {
namespace {

using namespace std::string_literals;

using Names = std::vector<std::string>;

// Holds just what MissingForStart asks for: the three other sections may be empty objects, since
// only their presence is checked, while kafka needs its three settings filled.
EntityServer Complete() {
  EntityServer r;
  r.Mysql = std::make_shared<EntityMysql>();
  r.ZjMysql = std::make_shared<EntityMysql>();
  r.Redis = std::make_shared<EntityRedis>();
  auto kafka = std::make_shared<KafkaConfig>();
  kafka->Brokers = {"k1:9092"};
  kafka->GroupID = "g"s;
  kafka->TopicPlayUser = "playuser";
  r.Kafka = kafka;
  return r;
}

// Applies change to a fresh complete record, so the names a case expects come from that change
// alone.
template <class F>
EntityServer CompleteBut(F change) {
  EntityServer r = Complete();
  change(r);
  return r;
}

// Returns a copy of the section, which the cases edit and put back as a new one; r.Kafka must be
// set.
KafkaConfig KafkaOf(const EntityServer& r) { return *r.Kafka; }

TEST(MissingForStart, NamesEveryAbsentSectionAndEmptyKafkaSetting) {
  struct Case {
    const char* name;
    EntityServer record;
    Names missing;
  };
  const Case cases[] = {
      {"complete", Complete(), {}},
      {"nothing at all", EntityServer{}, {"mysql", "mysql_zhanji", "redis", "kafka"}},
      {"no mysql and redis", CompleteBut([](EntityServer& r) { r.Mysql = nullptr; r.Redis = nullptr; }),
       {"mysql", "redis"}},
      {"no zhanji", CompleteBut([](EntityServer& r) { r.ZjMysql = nullptr; }), {"mysql_zhanji"}},
      {"empty kafka section", CompleteBut([](EntityServer& r) { r.Kafka = std::make_shared<KafkaConfig>(); }),
       {"kafka.brokers", "kafka.groupid", "kafka.topic_playuser"}},
      {"only empty brokers", CompleteBut([](EntityServer& r) {
         KafkaConfig k = KafkaOf(r);
         // The list has entries but no usable one, which must read the same as having no brokers.
         k.Brokers = {"", ""};
         r.Kafka = std::make_shared<KafkaConfig>(k);
       }),
       {"kafka.brokers"}},
      {"no topic", CompleteBut([](EntityServer& r) {
         KafkaConfig k = KafkaOf(r);
         k.TopicPlayUser.clear();
         r.Kafka = std::make_shared<KafkaConfig>(k);
       }),
       {"kafka.topic_playuser"}},
      // What the worker does not need may be absent.
      {"no log or others", CompleteBut([](EntityServer& r) { r.Log = nullptr; r.Gsdk = nullptr; }), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(MissingForStart(c.record), c.missing) << c.name;
}

TEST(CheckForStart, TellsWhatIsMissingAndWhereTheConfigurationWasLookedFor) {
  const testsupport::SavedConfig saved;  // the record goes back as it was
  Publish(Complete());
  EXPECT_FALSE(CheckForStart());

  // With nothing missing, a kafka security key outside its values.
  Publish(CompleteBut([](EntityServer& r) {
    KafkaConfig k = KafkaOf(r);
    // The record still has every required setting, so MissingForStart returns an empty list and
    // the error comes from CheckKafkaSecurity.
    k.SecurityProtocol = "SASL";
    r.Kafka = std::make_shared<KafkaConfig>(k);
  }));
  EXPECT_EQ(CheckForStart().Text(),
            "kafka.security_protocol: \"SASL\" is not one of plaintext, ssl, sasl_plaintext, sasl_ssl");

  // This record stays current to the end of the test, which is why every later error starts with
  // "mysql, kafka".
  Publish(CompleteBut([](EntityServer& r) { r.Mysql = nullptr; r.Kafka = nullptr; }));
  EXPECT_EQ(CheckForStart().Text(),
            "configuration lacks mysql, kafka (appId= cluster= namespaces= service=)");  // no client settings

  confcenter::Conf conf;
  conf.AppID = "tablemates";
  conf.Cluster = "default";
  conf.NameSpaceNames = {"tablemates.yaml", "common.yaml"};
  const testsupport::ClosedPort closed;
  conf.IP = closed.Address();
  // The start fails, yet the settings handed to it are the ones the next error has to name: that
  // is the case in which an operator needs them.
  EXPECT_TRUE(confcenter::StartWithConf(conf));  // nothing answers there
  const errors::Error err = CheckForStart();
  EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
  EXPECT_EQ(err.Text(), "configuration lacks mysql, kafka (appId=tablemates cluster=default "
                        "namespaces=tablemates.yaml,common.yaml service=" + conf.IP + ")");

  // A password in the service address is masked.
  conf.IP = "tm:s3cret@" + closed.Address();
  EXPECT_TRUE(confcenter::StartWithConf(conf));
  EXPECT_EQ(CheckForStart().Text(), "configuration lacks mysql, kafka (appId=tablemates cluster=default "
                                    "namespaces=tablemates.yaml,common.yaml service=******@" + closed.Address() + ")");

  // However many namespaces are followed, the list is cut.
  conf.IP = closed.Address();
  conf.NameSpaceNames.clear();
  std::string list;
  // With 20000 names of 8 to 12 bytes and the commas between them, list grows to 248889 bytes. The
  // expected text clips it as one string, as CheckForStart clips the joined names and not each
  // name.
  for (int i = 0; i < 20000; ++i) {
    conf.NameSpaceNames.push_back("ns" + std::to_string(i) + ".yaml");
    list.append(list.empty() ? "" : ",").append(conf.NameSpaceNames.back());
  }
  EXPECT_TRUE(confcenter::StartWithConf(conf));
  EXPECT_EQ(CheckForStart().Text(), "configuration lacks mysql, kafka (appId=tablemates cluster=default namespaces=" +
                                        textfmt::Clip(list) + " service=" + conf.IP + ")");
  // Drops the settings left by the StartWithConf calls, so that they do not show up in a later
  // test. The checks above are all EXPECTs, which do not return, so a failed one does not skip
  // this.
  confcenter::ResetForTesting();
}

}  // namespace
}  // namespace config
