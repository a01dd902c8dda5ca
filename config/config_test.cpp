/*
 * Tests the shared configuration record with its lock, and the field tables and printouts of the
 * section types. Tests on the record use the CurrentRecord fixture because they change state that
 * belongs to the whole process; they publish a record and read it back through the accessors,
 * twice with readers on other threads. The remaining tests work on local values: they walk the
 * field tables to compare document keys, secret marks and equality, and compare printed sections
 * with texts written out in full.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/textfmt/textfmt.h"
#include "testing/config/saved_config.h"

namespace config {
namespace {

// Every test puts the process's record back as it found it.
class CurrentRecord : public ::testing::Test {
  // GoogleTest builds a new fixture for each test, so this member is constructed before the body
  // and destroyed after it, also when an ASSERT leaves the body early.
  const testsupport::SavedConfig saved_;
};

// The record before any publication: every other test puts the record back,
// so this holds in any order.
TEST_F(CurrentRecord, BeforeFirstPublicationEverySectionIsAbsent) {
  const EntityServer cur = Current();
  EXPECT_EQ(cur.Log, nullptr);
  EXPECT_EQ(cur.Mysql, nullptr);
  EXPECT_EQ(cur.ZjMysql, nullptr);
  EXPECT_EQ(cur.Redis, nullptr);
  EXPECT_EQ(cur.PropServer, nullptr);
  EXPECT_EQ(cur.Brand, nullptr);
  EXPECT_EQ(cur.Kafka, nullptr);
  EXPECT_EQ(cur.Alilog, nullptr);
  EXPECT_EQ(cur.Gsdk, nullptr);
  EXPECT_TRUE(cur.RecordMount.empty());
}

TEST_F(CurrentRecord, AccessorsOnAbsentSectionsGiveEmptyRecords) {
  // Publishes an empty record first, so the result does not depend on what the process held
  // before.
  Publish(EntityServer{});
  EXPECT_EQ(GetLog(), EntityLog{});
  EXPECT_EQ(GetMysql(), EntityMysql{});
  EXPECT_EQ(GetZjMysql(), EntityMysql{});
  EXPECT_EQ(GetRedis(), EntityRedis{});
  const KafkaConfig kafka = GetKafka();
  EXPECT_TRUE(kafka.Brokers.empty());
  EXPECT_EQ(kafka.GroupID, "");
  EXPECT_EQ(kafka.TopicPlayUser, "");
}

TEST_F(CurrentRecord, AccessorsReadTheirOwnSection) {
  EntityServer next;
  next.Log = std::make_shared<const EntityLog>(EntityLog{"../log", "logs", 3, true});
  // Mysql and ZjMysql have the same type, so an accessor reading the wrong one would still
  // compile. The different hosts and database names are what would show it.
  next.Mysql = std::make_shared<const EntityMysql>(EntityMysql{"main:3306", "club", "u", "p", 1, 2});
  next.ZjMysql = std::make_shared<const EntityMysql>(EntityMysql{"records:3306", "zhanji", "u2", "p2", 3, 4});
  next.Redis = std::make_shared<const EntityRedis>(EntityRedis{"redis:6379", "pw", 1, 10, 5});
  // Built as a non-const object so that it can be filled field by field; the assignment to
  // next.Kafka then turns the pointer into one to const.
  auto kafka = std::make_shared<KafkaConfig>();
  kafka->Brokers = {"b1:9092", "b2:9092"};
  kafka->GroupID = "g";
  kafka->TopicPlayUser = "playuser";
  next.Kafka = kafka;
  // Passes a copy, which shares the section pointers, so next can still serve as the expectation
  // below.
  Publish(next);

  EXPECT_EQ(GetLog(), *next.Log);
  EXPECT_EQ(GetMysql().Host, "main:3306");
  EXPECT_EQ(GetZjMysql().Host, "records:3306");
  EXPECT_EQ(GetZjMysql().DBName, "zhanji");
  EXPECT_EQ(GetRedis(), *next.Redis);
  EXPECT_EQ(GetKafka().Brokers, (std::vector<std::string>{"b1:9092", "b2:9092"}));
  EXPECT_EQ(GetKafka().TopicPlayUser, "playuser");
}

TEST_F(CurrentRecord, CopiesTakenBeforeAReplacementKeepTheOldValues) {
  EntityServer first;
  first.Redis = std::make_shared<const EntityRedis>(EntityRedis{"old:6379", "", 0, 1, 1});
  first.Port = 80;
  Publish(first);
  // Two sorts of copy are compared: GetRedis copies the section's values, while Current copies the
  // record but shares its sections. The second stays right only because a replacement installs a
  // new section and leaves the old one unchanged, and the shared pointer keeps that one alive.
  const EntityRedis before = GetRedis();
  const EntityServer whole_before = Current();

  EntityServer second;
  second.Redis = std::make_shared<const EntityRedis>(EntityRedis{"new:6379", "", 0, 1, 1});
  second.Port = 81;
  Publish(second);

  EXPECT_EQ(before.Addr, "old:6379");
  EXPECT_EQ(whole_before.Redis->Addr, "old:6379");
  EXPECT_EQ(whole_before.Port, 80);
  EXPECT_EQ(GetRedis().Addr, "new:6379");
  EXPECT_EQ(Current().Port, 81);
}

TEST_F(CurrentRecord, WriteLockHoldsReadersOffUntilPublished) {
  Publish(EntityServer{});
  // Declared outside the block because the result is fetched after the lock is gone. A future from
  // std::async also waits for its task when destroyed, so destroying it with the lock still held
  // would block for good.
  std::future<EntityLog> reader;
  {
    WriteLock lock = LockForWriting();
    EXPECT_EQ(lock.Current().Log, nullptr);
    // Started after the lock is taken, so the reader cannot slip in and return the empty record.
    // The async policy forces a thread of its own; a deferred task would make wait_for return
    // deferred, not timeout.
    reader = std::async(std::launch::async, [] { return GetLog(); });
    // A timeout here means the reader has not got through. A thread that is slow to start gives
    // the same answer, so a loaded machine does not make this fail.
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EntityServer next;
    next.Log = std::make_shared<const EntityLog>(EntityLog{"d", "f", 1, false});
    lock.Publish(next);
    // Reads through the lock object; GetLog() here would lock the same mutex again on this thread.
    EXPECT_EQ(lock.Current().Log->Dir, "d");
  }
  // The block's end released the lock, so the reader goes on and must see the published section.
  EXPECT_EQ(reader.get().Dir, "d");
}

TEST_F(CurrentRecord, ReadersSeeWholeRecordsWhileOneIsReplaced) {
  Publish(EntityServer{});
  std::atomic<bool> done{false};
  // Counted here and checked once after the joins, which keeps the reader threads free of test
  // assertions.
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        // One call takes the whole record under one lock, so Port and Log must come from the same
        // publication. Log is null until the writer's first record arrives.
        const EntityServer cur = Current();
        // Every published record carries the same number in both places.
        if (cur.Log && cur.Log->Level != cur.Port) ++torn;
        // This is a second locking, and a newer record may have come in since cur was taken. The
        // section is therefore compared only with itself; an absent one passes too, as both texts
        // are empty.
        const EntityLog log = GetLog();
        if (log.Dir != log.File) ++torn;
      }
    });
  }
  // Each round puts its number in four places: round 7 publishes Port 7, Level 7, Dir "7" and File
  // "7". A reader that saw a mixture of two rounds would find them different.
  for (int v = 0; v < 2000; ++v) {
    EntityServer next;
    next.Port = v;
    next.Log = std::make_shared<const EntityLog>(
        EntityLog{std::to_string(v), std::to_string(v), v, false});
    Publish(std::move(next));
  }
  // The readers loop until they see this, so it has to be set before the joins.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

// The document keys of a record, in field order, under one tag key.
template <class R>
std::string KeysOf(std::string_view tag_key) {
  std::string keys;
  reflect::ForEachField<R>([&](const auto& field) {
    if (!keys.empty()) keys += ' ';
    auto v = field.Lookup(tag_key);
    keys += v ? std::string(*v) : std::string("<none>");
  });
  return keys;
}

TEST(FieldTables, DocumentKeysInFieldOrder) {
  struct Case {
    std::string record;
    std::string yaml;
    std::string json;
  };
  // Written out by hand so that a renamed key, a new field or a changed order shows up as a
  // difference from the tables.
  const Case cases[] = {
      {"EntityServer",
       "port freecard cross run_mode log mysql mysql_zhanji redis propServer brand kafka alilog gsdk "
       "recordmount recorder",
       "<none> <none> <none> <none> <none> <none> <none> <none> <none> <none> <none> <none> <none> <none> <none>"},
      {"EntityLog", "dir file level savefile", "<none> <none> <none> <none>"},
      // "max_conncetion" (sic) is the document key; "max_connection" only the json one.
      {"EntityMysql", "host database username password max_idle max_conncetion tls tls_ca_file tls_cert_file tls_key_file",
       "host database - - max_idle_connection max_connection tls tls_ca_file tls_cert_file tls_key_file"},
      {"EntityRedis",
       "addr password db pool_size pool_timeout cluster username tls tls_ca_file tls_cert_file tls_key_file "
       "tls_server_name tls_insecure_skip_verify",
       "addr - db pool_size pool_timeout cluster - tls tls_ca_file tls_cert_file tls_key_file tls_server_name "
       "tls_insecure_skip_verify"},
      {"KafkaConfig",
       "brokers groupid topic_playuser topic_getui topic_msg topic_familygame topic_opcard minbytes maxbytes "
       "security_protocol sasl_mechanism sasl_username sasl_password ssl_ca_file ssl_cert_file ssl_key_file "
       "ssl_key_password queued_min_messages queued_max_messages_kbytes fetch_wait_max_ms",
       "<none> <none> <none> <none> <none> <none> <none> <none> <none> <none> <none> <none> <none> <none> <none> "
       "<none> <none> <none> <none> <none>"},
      {"EntityRecorder", "pipeline batch_messages", "<none> <none>"},
      {"EntityPropServer", "addr port timeout", "addr port timeout"},
      {"EntityBrand", "id tag domain name userfrom", "<none> <none> <none> <none> <none>"},
      {"EntityAliLog", "endpoint accessKeyId accessKeySecret project topic",
       "<none> <none> <none> <none> <none>"},
      {"EntityGsdk", "ip port max_pool_size app_id auth_key", "<none> <none> <none> <none> <none>"},
  };
  // The record type is a template argument and cannot be chosen by a run-time name, so the lists
  // are computed here and looked up by name. A case without an entry makes at() throw, which fails
  // the test.
  const std::map<std::string, std::pair<std::string, std::string>> actual = {
      {"EntityServer", {KeysOf<EntityServer>("yaml"), KeysOf<EntityServer>("json")}},
      {"EntityLog", {KeysOf<EntityLog>("yaml"), KeysOf<EntityLog>("json")}},
      {"EntityMysql", {KeysOf<EntityMysql>("yaml"), KeysOf<EntityMysql>("json")}},
      {"EntityRedis", {KeysOf<EntityRedis>("yaml"), KeysOf<EntityRedis>("json")}},
      {"KafkaConfig", {KeysOf<KafkaConfig>("yaml"), KeysOf<KafkaConfig>("json")}},
      {"EntityPropServer", {KeysOf<EntityPropServer>("yaml"), KeysOf<EntityPropServer>("json")}},
      {"EntityBrand", {KeysOf<EntityBrand>("yaml"), KeysOf<EntityBrand>("json")}},
      {"EntityAliLog", {KeysOf<EntityAliLog>("yaml"), KeysOf<EntityAliLog>("json")}},
      {"EntityGsdk", {KeysOf<EntityGsdk>("yaml"), KeysOf<EntityGsdk>("json")}},
      {"EntityRecorder", {KeysOf<EntityRecorder>("yaml"), KeysOf<EntityRecorder>("json")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(actual.at(c.record).first, c.yaml);
    EXPECT_EQ(actual.at(c.record).second, c.json);
  }
}

// The names of the fields marked secret, joined by blanks.
template <class R>
std::string SecretsOf() {
  std::string names;
  reflect::ForEachField<R>([&](const auto& field) {
    if (!field.secret) return;
    if (!names.empty()) names += ' ';
    names += field.name;
  });
  return names;
}

TEST(FieldTables, ExactlyTheSecretsAreMarked) {
  EXPECT_EQ(SecretsOf<EntityMysql>(), "Password");
  EXPECT_EQ(SecretsOf<EntityRedis>(), "Password");
  EXPECT_EQ(SecretsOf<EntityAliLog>(), "AccessKeySecret");
  EXPECT_EQ(SecretsOf<EntityGsdk>(), "AuthKey");
  EXPECT_EQ(SecretsOf<KafkaConfig>(), "SaslPassword SslKeyPassword");
  // Joined into one text: a single marked field in any of these records would make it non-empty.
  EXPECT_EQ(SecretsOf<EntityLog>() + SecretsOf<EntityPropServer>() +
                SecretsOf<EntityBrand>() + SecretsOf<EntityServer>() + SecretsOf<EntityRecorder>(),
            "");
}

TEST(Printout, PlusVShowsFieldsAndMasksSecrets) {
  struct Case {
    std::string printed;
    std::string want;
    std::string secret;
  };
  // Held by pointer, as the sections are in the record; that is why the expected texts begin with
  // "&".
  const auto mysql = std::make_shared<const EntityMysql>(EntityMysql{"h:3306", "club", "root", "my-pw", 5, 10});
  const auto redis = std::make_shared<const EntityRedis>(EntityRedis{"r:6379", "redis-pw", 2, 10, 3});
  const auto alilog = std::make_shared<const EntityAliLog>(EntityAliLog{"e", "id", "ali-secret", "p", "t"});
  const auto gsdk = std::make_shared<const EntityGsdk>(EntityGsdk{"1.2.3.4", 80, 8, "app", "auth-key"});
  // Taken from the formatter's own constant, so the expectations follow if the mask is changed.
  const std::string mask(textfmt::kSecretMask);
  // An optional key is printed when it was given, even as false: the second case passes Tls as
  // false and shows "Tls:false", while the first leaves it out and shows nothing. An empty path
  // counts as not given, so the third case has no TlsCAFile.
  const Case cases[] = {
      {textfmt::Sprintf("%+v", mysql),
       "&{Host:h:3306 DBName:club User:root Password:" + mask + " MaxIdleConnection:5 MaxConnection:10}",
       "my-pw"},
      // The TLS keys only when given.
      {textfmt::Sprintf("%+v", std::make_shared<const EntityMysql>(
                                   EntityMysql{"h:3306", "club", "root", "my-pw", 5, 10, false, "/etc/ca.pem"})),
       "&{Host:h:3306 DBName:club User:root Password:" + mask +
           " MaxIdleConnection:5 MaxConnection:10 Tls:false TlsCAFile:/etc/ca.pem}",
       "my-pw"},
      {textfmt::Sprintf("%+v", std::make_shared<const EntityMysql>(EntityMysql{
                                   "h:3306", "club", "root", "my-pw", 5, 10, true, "", "/c.pem", "/k.pem"})),
       "&{Host:h:3306 DBName:club User:root Password:" + mask +
           " MaxIdleConnection:5 MaxConnection:10 Tls:true TlsCertFile:/c.pem TlsKeyFile:/k.pem}",
       "my-pw"},
      {textfmt::Sprintf("%+v", redis), "&{Addr:r:6379 Password:" + mask + " DB:2 PoolSize:10 PoolTimeout:3}",
       "redis-pw"},
      // The seed list only when set: without it the line reads as it always did.
      {textfmt::Sprintf("%+v", std::make_shared<const EntityRedis>(
                                   EntityRedis{"", "redis-pw", 0, 10, 3, {"10.0.0.1:6379", "10.0.0.2:6379"}})),
       "&{Addr: Password:" + mask + " DB:0 PoolSize:10 PoolTimeout:3 Cluster:[10.0.0.1:6379 10.0.0.2:6379]}",
       "redis-pw"},
      // The user and the TLS keys only when given, the password still masked.
      {textfmt::Sprintf("%+v", std::make_shared<const EntityRedis>(EntityRedis{
                                   "r:6380", "redis-pw", 0, 10, 3, {}, "tm", true, "/ca.pem", "/c.pem", "/k.pem",
                                   "redis.internal", true})),
       "&{Addr:r:6380 Password:" + mask +
           " DB:0 PoolSize:10 PoolTimeout:3 Username:tm Tls:true TlsCAFile:/ca.pem TlsCertFile:/c.pem"
           " TlsKeyFile:/k.pem TlsServerName:redis.internal TlsInsecureSkipVerify:true}",
       "redis-pw"},
      {textfmt::Sprintf("%+v", alilog),
       "&{Endpoint:e AccessKeyID:id AccessKeySecret:" + mask + " Project:p Topic:t}", "ali-secret"},
      {textfmt::Sprintf("%+v", gsdk),
       "&{IP:1.2.3.4 Port:80 MaxPoolSize:8 AppID:app AuthKey:" + mask + "}", "auth-key"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.printed, c.want);
    // Guards the expectation as well: if a wanted text were edited to contain the secret, the
    // comparison above would still pass.
    EXPECT_EQ(c.printed.find(c.secret), std::string::npos) << c.printed;
  }
}

TEST(Printout, AbsentSectionsAndLists) {
  EntityServer s;
  EXPECT_EQ(textfmt::Sprintf(" Log:{%+v}", s.Log), " Log:{<nil>}");
  EXPECT_EQ(textfmt::Sprintf(" 战绩挂载: recordmount: %v", s.RecordMount), " 战绩挂载: recordmount: map[]");
  // Entered as 7 then 2, but printed in ascending key order, which keeps the line the same for
  // equal contents.
  s.RecordMount = {{7, 70}, {2, 20}};
  EXPECT_EQ(textfmt::Sprintf("%v", s.RecordMount), "map[2:20 7:70]");
  s.Log = std::make_shared<const EntityLog>(EntityLog{"../log", "logs", 2, false});
  EXPECT_EQ(textfmt::Sprintf(" Log:{%+v}", s.Log), " Log:{&{Dir:../log File:logs Level:2 SaveFile:false}}");
  // The first nine fields are printed even when empty or zero, unlike the security and prefetch
  // keys set further down.
  KafkaConfig k;
  k.Brokers = {"a:1", "b:2"};
  k.GroupID = "g";
  EXPECT_EQ(textfmt::Sprintf("%+v", std::make_shared<const KafkaConfig>(k)),
            "&{Brokers:[a:1 b:2] GroupID:g TopicPlayUser: TopicGetui: TopicMsg: TopicFamilyGame: "
            "TopicOpCard: MinBytes:0 MaxBytes:0}");
  // The security keys only when given, the passwords masked.
  k.SecurityProtocol = "sasl_ssl";
  k.SaslMechanism = "SCRAM-SHA-512";
  k.SaslUsername = "tm";
  k.SaslPassword = "sasl-pw";
  k.SslCAFile = "/etc/ca.pem";
  k.SslKeyPassword = "key-pw";
  // The certificate and key file were not set, so the line goes from SslCAFile straight to
  // SslKeyPassword. Both passwords must come out as the mask.
  const std::string printed = textfmt::Sprintf("%+v", std::make_shared<const KafkaConfig>(k));
  const std::string mask(textfmt::kSecretMask);
  EXPECT_EQ(printed, "&{Brokers:[a:1 b:2] GroupID:g TopicPlayUser: TopicGetui: TopicMsg: TopicFamilyGame: "
                     "TopicOpCard: MinBytes:0 MaxBytes:0 SecurityProtocol:sasl_ssl SaslMechanism:SCRAM-SHA-512 "
                     "SaslUsername:tm SaslPassword:" + mask + " SslCAFile:/etc/ca.pem SslKeyPassword:" + mask + "}");
  // The prefetch keys only when given, a zero too.
  KafkaConfig prefetch;
  prefetch.QueuedMinMessages = 100000;
  // Zero is a given value here and is printed, whereas queued_max_messages_kbytes is left unset
  // and does not appear.
  prefetch.FetchWaitMaxMs = 0;
  EXPECT_EQ(textfmt::Sprintf("%+v", std::make_shared<const KafkaConfig>(prefetch)),
            "&{Brokers:[] GroupID: TopicPlayUser: TopicGetui: TopicMsg: TopicFamilyGame: "
            "TopicOpCard: MinBytes:0 MaxBytes:0 QueuedMinMessages:100000 FetchWaitMaxMs:0}");
}

// Changing any one field of a section makes it unequal to the original.
template <class R>
void ExpectEveryFieldCounts(R base) {
  // Without this, a comparison that calls everything unequal would pass all the checks below.
  ASSERT_TRUE(base == base);
  reflect::ForEachField<R>([&](const auto& field) {
    // A fresh copy for each field, so that exactly one differs at a time and the comparison cannot
    // succeed through an earlier change.
    R other = base;
    // A reference into other; changing m changes the copy and leaves base alone.
    auto& m = field.Get(other);
    using M = std::remove_cvref_t<decltype(m)>;
    // Each branch is compiled only for its own type, as adding a text or a number would not
    // compile for all of them. Every change gives a different value: an unset optional becomes
    // true, true becomes false and false becomes true. Types not named here are taken to be
    // numbers.
    if constexpr (std::is_same_v<M, std::string>) m += "x";
    else if constexpr (std::is_same_v<M, bool>) m = !m;
    else if constexpr (std::is_same_v<M, std::vector<std::string>>) m.push_back("x");
    else if constexpr (std::is_same_v<M, std::optional<bool>>) m = !m.value_or(false);
    else m += 1;
    EXPECT_FALSE(base == other) << field.name;
  });
}

TEST(SectionEquality, EveryFieldTakesPart) {
  // Fields left out of these initialisers, such as the TLS ones, keep their defaults but are
  // changed in turn too, because the walk follows the field table and not the values given here.
  ExpectEveryFieldCounts(EntityLog{"d", "f", 2, false});
  ExpectEveryFieldCounts(EntityMysql{"h", "d", "u", "p", 1, 2});
  ExpectEveryFieldCounts(EntityRedis{"a", "p", 0, 10, 3});
  ExpectEveryFieldCounts(EntityPropServer{"a", 1, 2});
  ExpectEveryFieldCounts(EntityBrand{1, "t", "d", "n", 2});
  ExpectEveryFieldCounts(EntityAliLog{"e", "i", "s", "p", "t"});
  ExpectEveryFieldCounts(EntityGsdk{"ip", 1, 2, "a", "k"});
}

TEST(SectionEquality, RedisDifferingOnlyInPoolTimeoutIsUnequal) {
  const EntityRedis a{"r:6379", "pw", 0, 10, 3};
  EntityRedis b = a;
  // The copy starts out equal, with PoolTimeout 3 from the fifth initialiser, so this is the sole
  // difference when both operators are checked.
  b.PoolTimeout = 4;
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
}

}  // namespace
}  // namespace config
