// The service configuration record and its sections.
//
// Each record describes its fields once, in a field table: the decoder
// matches document keys by the tag of the key it is told to use ("yaml" for
// the configuration document), and the printouts walk the same table, with
// secret fields masked. A section that the document leaves out stays absent
// (nullptr); a published section is immutable and shared between copies.
// A json tag of "-" means the field has no json key at all.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/reflect/fields.h"

namespace config {

// Logger settings.
struct EntityLog {
  std::string Dir;
  std::string File;
  std::int64_t Level = 0;
  bool SaveFile = false;

  friend bool operator==(const EntityLog&, const EntityLog&) = default;

  static constexpr auto Fields() {
    using R = EntityLog;
    return std::tuple{
        reflect::MakeField("Dir", &R::Dir, {{"yaml", "dir"}}),
        reflect::MakeField("File", &R::File, {{"yaml", "file"}}),
        reflect::MakeField("Level", &R::Level, {{"yaml", "level"}}),
        reflect::MakeField("SaveFile", &R::SaveFile, {{"yaml", "savefile"}}),
    };
  }
};

// One MySQL database; used for "mysql" and "mysql_zhanji".
struct EntityMysql {
  std::string Host;
  std::string DBName;
  std::string User;
  std::string Password;
  std::int64_t MaxIdleConnection = 0;
  std::int64_t MaxConnection = 0;
  // TLS to the server, its certificate and name verified; the files apply
  // only with Tls true. Printed only when given, so a printout without them
  // reads as it always did.
  std::optional<bool> Tls = {};
  std::string TlsCAFile = {};
  std::string TlsCertFile = {};
  std::string TlsKeyFile = {};

  friend bool operator==(const EntityMysql&, const EntityMysql&) = default;

  static constexpr auto Fields() {
    using R = EntityMysql;
    return std::tuple{
        reflect::MakeField("Host", &R::Host, {{"yaml", "host"}, {"json", "host"}}),
        reflect::MakeField("DBName", &R::DBName, {{"yaml", "database"}, {"json", "database"}}),
        reflect::MakeField("User", &R::User, {{"yaml", "username"}, {"json", "-"}}),
        reflect::MakeSecretField("Password", &R::Password, {{"yaml", "password"}, {"json", "-"}}),
        reflect::MakeField("MaxIdleConnection", &R::MaxIdleConnection,
                           {{"yaml", "max_idle"}, {"json", "max_idle_connection"}}),
        // The document key is misspelt on purpose: it is what deployed documents use.
        reflect::MakeField("MaxConnection", &R::MaxConnection,
                           {{"yaml", "max_conncetion"}, {"json", "max_connection"}}),
        reflect::MakeField("Tls", &R::Tls, {{"yaml", "tls"}, {"json", "tls"}, {"fmt", "omitempty"}}),
        reflect::MakeField("TlsCAFile", &R::TlsCAFile,
                           {{"yaml", "tls_ca_file"}, {"json", "tls_ca_file"}, {"fmt", "omitempty"}}),
        reflect::MakeField("TlsCertFile", &R::TlsCertFile,
                           {{"yaml", "tls_cert_file"}, {"json", "tls_cert_file"}, {"fmt", "omitempty"}}),
        reflect::MakeField("TlsKeyFile", &R::TlsKeyFile,
                           {{"yaml", "tls_key_file"}, {"json", "tls_key_file"}, {"fmt", "omitempty"}}),
    };
  }
};

// The Redis server.
struct EntityRedis {
  std::string Addr;
  std::string Password;
  std::int64_t DB = 0;
  std::int64_t PoolSize = 0;
  std::int64_t PoolTimeout = 0;  // seconds
  // Seed nodes of a Redis Cluster; empty: the one server at Addr. Printed
  // only when set, so a printout without it reads as it always did.
  std::vector<std::string> Cluster = {};
  // An ACL user (AUTH username password), and TLS to every server; the files
  // and the server name apply only with Tls true. Each is printed only when
  // given, so a printout without them reads as it always did.
  std::string Username = {};
  std::optional<bool> Tls = {};
  std::string TlsCAFile = {};
  std::string TlsCertFile = {};
  std::string TlsKeyFile = {};
  std::string TlsServerName = {};  // empty: the host of each address
  // True: any certificate is taken, with a warning line at every start and reload.
  std::optional<bool> TlsInsecureSkipVerify = {};

  friend bool operator==(const EntityRedis&, const EntityRedis&) = default;

  static constexpr auto Fields() {
    using R = EntityRedis;
    return std::tuple{
        reflect::MakeField("Addr", &R::Addr, {{"yaml", "addr"}, {"json", "addr"}}),
        reflect::MakeSecretField("Password", &R::Password, {{"yaml", "password"}, {"json", "-"}}),
        reflect::MakeField("DB", &R::DB, {{"yaml", "db"}, {"json", "db"}}),
        reflect::MakeField("PoolSize", &R::PoolSize, {{"yaml", "pool_size"}, {"json", "pool_size"}}),
        reflect::MakeField("PoolTimeout", &R::PoolTimeout,
                           {{"yaml", "pool_timeout"}, {"json", "pool_timeout"}}),
        reflect::MakeField("Cluster", &R::Cluster, {{"yaml", "cluster"}, {"json", "cluster"}, {"fmt", "omitempty"}}),
        reflect::MakeField("Username", &R::Username, {{"yaml", "username"}, {"json", "-"}, {"fmt", "omitempty"}}),
        reflect::MakeField("Tls", &R::Tls, {{"yaml", "tls"}, {"json", "tls"}, {"fmt", "omitempty"}}),
        reflect::MakeField("TlsCAFile", &R::TlsCAFile,
                           {{"yaml", "tls_ca_file"}, {"json", "tls_ca_file"}, {"fmt", "omitempty"}}),
        reflect::MakeField("TlsCertFile", &R::TlsCertFile,
                           {{"yaml", "tls_cert_file"}, {"json", "tls_cert_file"}, {"fmt", "omitempty"}}),
        reflect::MakeField("TlsKeyFile", &R::TlsKeyFile,
                           {{"yaml", "tls_key_file"}, {"json", "tls_key_file"}, {"fmt", "omitempty"}}),
        reflect::MakeField("TlsServerName", &R::TlsServerName,
                           {{"yaml", "tls_server_name"}, {"json", "tls_server_name"}, {"fmt", "omitempty"}}),
        reflect::MakeField("TlsInsecureSkipVerify", &R::TlsInsecureSkipVerify,
                           {{"yaml", "tls_insecure_skip_verify"}, {"json", "tls_insecure_skip_verify"},
                            {"fmt", "omitempty"}}),
    };
  }
};

// Kafka brokers, consumer group and topics. No equality: nothing compares it.
struct KafkaConfig {
  std::vector<std::string> Brokers;
  std::string GroupID;
  std::string TopicPlayUser;
  std::string TopicGetui;
  std::string TopicMsg;
  std::string TopicFamilyGame;
  std::string TopicOpCard;
  std::int64_t MinBytes = 0;
  std::int64_t MaxBytes = 0;
  // Transport security and authentication (config/kafka_security.h says
  // which values are taken). Each is printed only when set, so a printout
  // without them reads as it always did; the passwords are masked.
  std::string SecurityProtocol = {};
  std::string SaslMechanism = {};
  std::string SaslUsername = {};
  std::string SaslPassword = {};
  std::string SslCAFile = {};
  std::string SslCertFile = {};
  std::string SslKeyFile = {};
  std::string SslKeyPassword = {};
  // The client's prefetch and fetch wait; each printed only when given, and
  // absent: the consumer's own choice.
  std::optional<std::int64_t> QueuedMinMessages = std::nullopt;
  std::optional<std::int64_t> QueuedMaxMessagesKbytes = std::nullopt;
  std::optional<std::int64_t> FetchWaitMaxMs = std::nullopt;

  static constexpr auto Fields() {
    using R = KafkaConfig;
    return std::tuple{
        reflect::MakeField("Brokers", &R::Brokers, {{"yaml", "brokers"}}),
        reflect::MakeField("GroupID", &R::GroupID, {{"yaml", "groupid"}}),
        reflect::MakeField("TopicPlayUser", &R::TopicPlayUser, {{"yaml", "topic_playuser"}}),
        reflect::MakeField("TopicGetui", &R::TopicGetui, {{"yaml", "topic_getui"}}),
        reflect::MakeField("TopicMsg", &R::TopicMsg, {{"yaml", "topic_msg"}}),
        reflect::MakeField("TopicFamilyGame", &R::TopicFamilyGame, {{"yaml", "topic_familygame"}}),
        reflect::MakeField("TopicOpCard", &R::TopicOpCard, {{"yaml", "topic_opcard"}}),
        reflect::MakeField("MinBytes", &R::MinBytes, {{"yaml", "minbytes"}}),
        reflect::MakeField("MaxBytes", &R::MaxBytes, {{"yaml", "maxbytes"}}),
        reflect::MakeField("SecurityProtocol", &R::SecurityProtocol,
                           {{"yaml", "security_protocol"}, {"fmt", "omitempty"}}),
        reflect::MakeField("SaslMechanism", &R::SaslMechanism, {{"yaml", "sasl_mechanism"}, {"fmt", "omitempty"}}),
        reflect::MakeField("SaslUsername", &R::SaslUsername, {{"yaml", "sasl_username"}, {"fmt", "omitempty"}}),
        reflect::MakeSecretField("SaslPassword", &R::SaslPassword,
                                 {{"yaml", "sasl_password"}, {"fmt", "omitempty"}}),
        reflect::MakeField("SslCAFile", &R::SslCAFile, {{"yaml", "ssl_ca_file"}, {"fmt", "omitempty"}}),
        reflect::MakeField("SslCertFile", &R::SslCertFile, {{"yaml", "ssl_cert_file"}, {"fmt", "omitempty"}}),
        reflect::MakeField("SslKeyFile", &R::SslKeyFile, {{"yaml", "ssl_key_file"}, {"fmt", "omitempty"}}),
        reflect::MakeSecretField("SslKeyPassword", &R::SslKeyPassword,
                                 {{"yaml", "ssl_key_password"}, {"fmt", "omitempty"}}),
        reflect::MakeField("QueuedMinMessages", &R::QueuedMinMessages,
                           {{"yaml", "queued_min_messages"}, {"fmt", "omitempty"}}),
        reflect::MakeField("QueuedMaxMessagesKbytes", &R::QueuedMaxMessagesKbytes,
                           {{"yaml", "queued_max_messages_kbytes"}, {"fmt", "omitempty"}}),
        reflect::MakeField("FetchWaitMaxMs", &R::FetchWaitMaxMs, {{"yaml", "fetch_wait_max_ms"}, {"fmt", "omitempty"}}),
    };
  }
};

// How the recorder sends to Redis; read once at start. Absent: one command
// at a time, waiting for each reply.
struct EntityRecorder {
  // Batches of messages, each in two round trips per server.
  bool Pipeline = false;
  // Messages in a batch at most; 0: the default.
  std::int64_t BatchMessages = 0;

  friend bool operator==(const EntityRecorder&, const EntityRecorder&) = default;

  static constexpr auto Fields() {
    using R = EntityRecorder;
    return std::tuple{
        reflect::MakeField("Pipeline", &R::Pipeline, {{"yaml", "pipeline"}}),
        reflect::MakeField("BatchMessages", &R::BatchMessages, {{"yaml", "batch_messages"}}),
    };
  }
};

// The prop service.
struct EntityPropServer {
  std::string Addr;
  std::int64_t Port = 0;
  std::int64_t TimeOut = 0;

  friend bool operator==(const EntityPropServer&, const EntityPropServer&) = default;

  static constexpr auto Fields() {
    using R = EntityPropServer;
    return std::tuple{
        reflect::MakeField("Addr", &R::Addr, {{"yaml", "addr"}, {"json", "addr"}}),
        reflect::MakeField("Port", &R::Port, {{"yaml", "port"}, {"json", "port"}}),
        reflect::MakeField("TimeOut", &R::TimeOut, {{"yaml", "timeout"}, {"json", "timeout"}}),
    };
  }
};

// The brand the platform runs under.
struct EntityBrand {
  std::int64_t ID = 0;
  std::string Tag;
  std::string Domain;
  std::string Name;
  std::int64_t Userfrom = 0;

  friend bool operator==(const EntityBrand&, const EntityBrand&) = default;

  static constexpr auto Fields() {
    using R = EntityBrand;
    return std::tuple{
        reflect::MakeField("ID", &R::ID, {{"yaml", "id"}}),
        reflect::MakeField("Tag", &R::Tag, {{"yaml", "tag"}}),
        reflect::MakeField("Domain", &R::Domain, {{"yaml", "domain"}}),
        reflect::MakeField("Name", &R::Name, {{"yaml", "name"}}),
        reflect::MakeField("Userfrom", &R::Userfrom, {{"yaml", "userfrom"}}),
    };
  }
};

// A cloud log service.
struct EntityAliLog {
  std::string Endpoint;
  std::string AccessKeyID;
  std::string AccessKeySecret;
  std::string Project;
  std::string Topic;

  friend bool operator==(const EntityAliLog&, const EntityAliLog&) = default;

  static constexpr auto Fields() {
    using R = EntityAliLog;
    return std::tuple{
        reflect::MakeField("Endpoint", &R::Endpoint, {{"yaml", "endpoint"}}),
        reflect::MakeField("AccessKeyID", &R::AccessKeyID, {{"yaml", "accessKeyId"}}),
        reflect::MakeSecretField("AccessKeySecret", &R::AccessKeySecret, {{"yaml", "accessKeySecret"}}),
        reflect::MakeField("Project", &R::Project, {{"yaml", "project"}}),
        reflect::MakeField("Topic", &R::Topic, {{"yaml", "topic"}}),
    };
  }
};

// A game-SDK service.
struct EntityGsdk {
  std::string IP;
  std::int64_t Port = 0;
  std::int64_t MaxPoolSize = 0;
  std::string AppID;
  std::string AuthKey;

  friend bool operator==(const EntityGsdk&, const EntityGsdk&) = default;

  static constexpr auto Fields() {
    using R = EntityGsdk;
    return std::tuple{
        reflect::MakeField("IP", &R::IP, {{"yaml", "ip"}}),
        reflect::MakeField("Port", &R::Port, {{"yaml", "port"}}),
        reflect::MakeField("MaxPoolSize", &R::MaxPoolSize, {{"yaml", "max_pool_size"}}),
        reflect::MakeField("AppID", &R::AppID, {{"yaml", "app_id"}}),
        reflect::MakeSecretField("AuthKey", &R::AuthKey, {{"yaml", "auth_key"}}),
    };
  }
};

// The whole service configuration. No equality: reload compares sections.
struct EntityServer {
  std::int64_t Port = 0;
  bool FreeCard = false;
  bool Cross = false;
  std::string RunMode;
  std::shared_ptr<const EntityLog> Log;
  std::shared_ptr<const EntityMysql> Mysql;
  std::shared_ptr<const EntityMysql> ZjMysql;
  std::shared_ptr<const EntityRedis> Redis;
  std::shared_ptr<const EntityPropServer> PropServer;
  std::shared_ptr<const EntityBrand> Brand;
  std::shared_ptr<const KafkaConfig> Kafka;
  std::shared_ptr<const EntityAliLog> Alilog;
  std::shared_ptr<const EntityGsdk> Gsdk;
  // Printed only when given, so a printout without it reads as it always did.
  std::shared_ptr<const EntityRecorder> Recorder;
  std::map<std::uint32_t, std::int64_t> RecordMount;  // the game-record mounting table

  static constexpr auto Fields() {
    using R = EntityServer;
    return std::tuple{
        reflect::MakeField("Port", &R::Port, {{"yaml", "port"}}),
        reflect::MakeField("FreeCard", &R::FreeCard, {{"yaml", "freecard"}}),
        reflect::MakeField("Cross", &R::Cross, {{"yaml", "cross"}}),
        reflect::MakeField("RunMode", &R::RunMode, {{"yaml", "run_mode"}}),
        reflect::MakeField("Log", &R::Log, {{"yaml", "log"}}),
        reflect::MakeField("Mysql", &R::Mysql, {{"yaml", "mysql"}}),
        reflect::MakeField("ZjMysql", &R::ZjMysql, {{"yaml", "mysql_zhanji"}}),
        reflect::MakeField("Redis", &R::Redis, {{"yaml", "redis"}}),
        reflect::MakeField("PropServer", &R::PropServer, {{"yaml", "propServer"}}),
        reflect::MakeField("Brand", &R::Brand, {{"yaml", "brand"}}),
        reflect::MakeField("Kafka", &R::Kafka, {{"yaml", "kafka"}}),
        reflect::MakeField("Alilog", &R::Alilog, {{"yaml", "alilog"}}),
        reflect::MakeField("Gsdk", &R::Gsdk, {{"yaml", "gsdk"}}),
        reflect::MakeField("RecordMount", &R::RecordMount, {{"yaml", "recordmount"}}),
        reflect::MakeField("Recorder", &R::Recorder, {{"yaml", "recorder"}}),
    };
  }
};

}  // namespace config
