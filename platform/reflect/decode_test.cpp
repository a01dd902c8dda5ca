#include "platform/reflect/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/reflect/documents.h"

namespace {

// Records of the shapes the service's configuration record has.
struct LogSection {
  std::string Dir;
  std::int64_t Level = 0;
  bool SaveFile = false;
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("Dir", &LogSection::Dir, {{"yaml", "dir"}}),
        reflect::MakeField("Level", &LogSection::Level, {{"yaml", "level"}}),
        reflect::MakeField("SaveFile", &LogSection::SaveFile, {{"yaml", "savefile"}}),
    };
  }
};

struct KafkaSection {
  std::vector<std::string> Brokers;
  std::string GroupID;
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("Brokers", &KafkaSection::Brokers, {{"yaml", "brokers"}}),
        reflect::MakeField("GroupID", &KafkaSection::GroupID, {{"yaml", "groupid"}}),
    };
  }
};

struct Server {
  std::int64_t Port = 0;
  bool Cross = false;
  std::string RunMode;
  std::shared_ptr<const LogSection> Log;
  std::shared_ptr<const KafkaSection> Kafka;
  std::map<std::uint32_t, std::int64_t> RecordMount;
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("Port", &Server::Port, {{"yaml", "port"}}),
        reflect::MakeField("Cross", &Server::Cross, {{"yaml", "cross"}}),
        reflect::MakeField("RunMode", &Server::RunMode, {{"yaml", "run_mode"}}),
        reflect::MakeField("Log", &Server::Log, {{"yaml", "log"}}),
        reflect::MakeField("Kafka", &Server::Kafka, {{"yaml", "kafka"}}),
        reflect::MakeField("RecordMount", &Server::RecordMount, {{"yaml", "recordmount"}}),
    };
  }
};

reflect::Value Yaml(std::string_view text) {
  auto [v, err] = reflect::ParseYaml(text);
  EXPECT_FALSE(err) << err.Text();
  return v;
}

TEST(Decode, FillsTheConfigurationShapesFromYaml) {
  const auto doc = Yaml(R"(
port: 8080
cross: true
run_mode: release
log: {dir: ../log, level: 2, savefile: false}
kafka:
  brokers: [k1:9092, k2:9092]
  groupid: g
recordmount: {1: 10, 2: 20}
unknown: ignored
)");
  Server s;
  ASSERT_FALSE(reflect::Decode(doc, s, "yaml"));
  EXPECT_EQ(s.Port, 8080);
  EXPECT_TRUE(s.Cross);
  EXPECT_EQ(s.RunMode, "release");
  ASSERT_NE(s.Log, nullptr);
  EXPECT_EQ(s.Log->Dir, "../log");
  EXPECT_EQ(s.Log->Level, 2);
  ASSERT_NE(s.Kafka, nullptr);
  EXPECT_EQ(s.Kafka->Brokers, (std::vector<std::string>{"k1:9092", "k2:9092"}));
  EXPECT_EQ(s.RecordMount, (std::map<std::uint32_t, std::int64_t>{{1, 10}, {2, 20}}));
}

TEST(Decode, AbsentSectionsStayAbsentAndNullLeavesFieldsAlone) {
  Server s;
  s.RunMode = "kept";
  ASSERT_FALSE(reflect::Decode(Yaml("port: 1\nrun_mode: ~\n"), s, "yaml"));
  EXPECT_EQ(s.Log, nullptr);
  EXPECT_EQ(s.Kafka, nullptr);
  EXPECT_EQ(s.RunMode, "kept");
}

struct Tagged {
  std::string A;
  std::string B;
  std::string C;
  std::string D;
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("A", &Tagged::A, {{"yaml", "alpha"}, {"json", "a_json"}}),
        reflect::MakeField("B", &Tagged::B, {{"yaml", "beta,omitempty"}}),
        reflect::MakeField("C", &Tagged::C, {{"yaml", ",omitempty"}}),
        reflect::MakeField("D", &Tagged::D, {{"yaml", "-"}}),
    };
  }
};

TEST(Decode, MatchesKeysByTheTagKeyChosenAtRunTime) {
  struct Case {
    const char* name;
    const char* doc;
    const char* tag;
    Tagged want;
  };
  const Case cases[] = {
      {"tag value", "alpha: 1a\nA: 1b\n", "yaml", {"1a", "", "", ""}},
      {"other tag key", "alpha: 1a\na_json: 1b\n", "json", {"1b", "", "", ""}},
      {"no such tag: own name", "alpha: x\nA: y\n", "config", {"y", "", "", ""}},
      {"own name, any case", "a: y\n", "config", {"y", "", "", ""}},
      {"part before the comma", "beta: b\n", "yaml", {"", "b", "", ""}},
      {"empty tag name: own name", "C: c\n", "yaml", {"", "", "c", ""}},
      {"dash: no key", "D: d\n'-': e\n", "yaml", {"", "", "", ""}},
      {"exact beats case-insensitive", "ALPHA: upper\nalpha: exact\n", "yaml", {"exact", "", "", ""}},
      {"case-insensitive fallback, first one", "ALPHA: upper\nAlpha: mixed\n", "yaml",
       {"upper", "", "", ""}},
  };
  for (const Case& c : cases) {
    Tagged t;
    EXPECT_FALSE(reflect::Decode(Yaml(c.doc), t, c.tag)) << c.name;
    EXPECT_EQ(t.A, c.want.A) << c.name;
    EXPECT_EQ(t.B, c.want.B) << c.name;
    EXPECT_EQ(t.C, c.want.C) << c.name;
    EXPECT_EQ(t.D, c.want.D) << c.name;
  }
}

struct Kinds {
  std::int64_t I = 0;
  std::int32_t I32 = 0;
  std::uint8_t U8 = 0;
  std::uint32_t U32 = 0;
  double F = 0;
  bool B = false;
  std::string S{};
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("I", &Kinds::I),     reflect::MakeField("I32", &Kinds::I32),
        reflect::MakeField("U8", &Kinds::U8),   reflect::MakeField("U32", &Kinds::U32),
        reflect::MakeField("F", &Kinds::F),     reflect::MakeField("B", &Kinds::B),
        reflect::MakeField("S", &Kinds::S),
    };
  }
};

TEST(Decode, ConvertsNumbersBetweenNumericKindsOnly) {
  struct Case {
    const char* doc;
    bool ok;
    Kinds want;
  };
  const Case cases[] = {
      {"I: 7", true, {.I = 7}},
      {"I: 2.9", true, {.I = 2}},
      {"I: -2.9", true, {.I = -2}},
      {"I32: 1e3", true, {.I32 = 1000}},
      {"U32: 4294967295", true, {.U32 = 4294967295u}},
      {"U8: 255.7", true, {.U8 = 255}},
      {"F: 3", true, {.F = 3}},
      {"F: 18446744073709551615", true, {.F = 18446744073709551615.0}},
      {"B: true", true, {.B = true}},
      {"S: '8080'", true, {.S = "8080"}},
      {"S: ''", true, {}},
      {"I: '8080'", false, {}},
      {"I: true", false, {}},
      {"F: '1.5'", false, {}},
      {"B: 'true'", false, {}},
      {"B: 1", false, {}},
      {"S: 8080", false, {}},
      {"S: true", false, {}},
      {"S: [a]", false, {}},
      {"U8: 256", false, {}},
      {"U32: -1", false, {}},
      {"I32: 2147483648", false, {}},
      {"I: 1e19", false, {}},
      {"I: .nan", false, {}},
      {"I: .inf", false, {}},
  };
  for (const Case& c : cases) {
    Kinds k;
    auto err = reflect::Decode(Yaml(c.doc), k, "config");
    EXPECT_EQ(!err, c.ok) << c.doc << " -> " << err.Text();
    EXPECT_EQ(k.I, c.want.I) << c.doc;
    EXPECT_EQ(k.I32, c.want.I32) << c.doc;
    EXPECT_EQ(k.U8, c.want.U8) << c.doc;
    EXPECT_EQ(k.U32, c.want.U32) << c.doc;
    EXPECT_EQ(k.F, c.want.F) << c.doc;
    EXPECT_EQ(k.B, c.want.B) << c.doc;
    EXPECT_EQ(k.S, c.want.S) << c.doc;
  }
}

TEST(Decode, OneErrorNamesEveryFieldThatCouldNotBeFilled) {
  Server s;
  auto err = reflect::Decode(Yaml(R"(
port: "80"
run_mode: fine
log: {dir: d, level: high}
kafka: {brokers: [a, 5]}
recordmount: {x: 1, 2: two, 3: 30}
)"),
                             s, "yaml");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
  for (const char* path : {"Port:", "Log.Level:", "Kafka.Brokers[1]:", "RecordMount[x]:", "RecordMount[2]:"}) {
    EXPECT_NE(err.Text().find(path), std::string::npos) << path << " in " << err.Text();
  }
  EXPECT_NE(err.Text().find("5 field(s)"), std::string::npos) << err.Text();
  // Everything else is filled all the same.
  EXPECT_EQ(s.Port, 0);
  EXPECT_EQ(s.RunMode, "fine");
  ASSERT_NE(s.Log, nullptr);
  EXPECT_EQ(s.Log->Dir, "d");
  EXPECT_EQ(s.RecordMount, (std::map<std::uint32_t, std::int64_t>{{3, 30}}));
}

TEST(Decode, WrongShapesAreErrors) {
  const char* docs[] = {
      "log: text",            // record from a text
      "kafka: {brokers: a}",  // list from a text
      "recordmount: [1, 2]",  // map from a list
  };
  for (const char* doc : docs) {
    Server s;
    EXPECT_TRUE(reflect::Decode(Yaml(doc), s, "yaml")) << doc;
  }
  Server s;
  auto err = reflect::Decode(Yaml("[1, 2]"), s, "yaml");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("expected a map"), std::string::npos) << err.Text();
}

TEST(Decode, HeldSectionIsCopiedNeverChangedInPlace) {
  Server s;
  auto published = std::make_shared<const LogSection>(LogSection{"old", 1, true});
  s.Log = published;
  ASSERT_FALSE(reflect::Decode(Yaml("log: {level: 3}"), s, "yaml"));
  EXPECT_EQ(published->Level, 1);
  ASSERT_NE(s.Log, published);
  EXPECT_EQ(s.Log->Dir, "old");
  EXPECT_EQ(s.Log->Level, 3);
  EXPECT_TRUE(s.Log->SaveFile);
}

struct Holders {
  std::optional<LogSection> Opt;
  std::unique_ptr<LogSection> Unique;
  LogSection ByValue;
  std::vector<LogSection> List;
  std::unordered_map<std::string, std::int64_t> Counts;
  std::map<std::int64_t, std::string> Names;
  reflect::Value Any;
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("Opt", &Holders::Opt),       reflect::MakeField("Unique", &Holders::Unique),
        reflect::MakeField("ByValue", &Holders::ByValue), reflect::MakeField("List", &Holders::List),
        reflect::MakeField("Counts", &Holders::Counts), reflect::MakeField("Names", &Holders::Names),
        reflect::MakeField("Any", &Holders::Any),
    };
  }
};

TEST(Decode, NestedHoldersListsAndMaps) {
  Holders h;
  h.Names = {{1, "kept"}, {2, "replaced"}};
  h.List = {LogSection{"stale", 9, true}, LogSection{"stale", 9, true}, LogSection{"stale", 9, true}};
  ASSERT_FALSE(reflect::Decode(Yaml(R"(
Opt: {Dir: o}
Unique: {Level: 4}
ByValue: {SaveFile: true}
List: [{Dir: a}, {Dir: b}]
Counts: {x: 1, y: 2.5}
Names: {2: two, 3.0: three}
Any: {deep: [1, two]}
)"),
                               h, "config"));
  ASSERT_TRUE(h.Opt.has_value());
  EXPECT_EQ(h.Opt->Dir, "o");
  ASSERT_NE(h.Unique, nullptr);
  EXPECT_EQ(h.Unique->Level, 4);
  EXPECT_TRUE(h.ByValue.SaveFile);
  ASSERT_EQ(h.List.size(), 2u);  // a list replaces what the field held
  EXPECT_EQ(h.List[1].Dir, "b");
  EXPECT_EQ(h.List[1].Level, 0);
  EXPECT_EQ(h.Counts, (std::unordered_map<std::string, std::int64_t>{{"x", 1}, {"y", 2}}));
  EXPECT_EQ(h.Names, (std::map<std::int64_t, std::string>{{1, "kept"}, {2, "two"}, {3, "three"}}));
  ASSERT_EQ(h.Any.type(), reflect::Value::Type::kMap);
  EXPECT_EQ(h.Any.Find("deep")->AsList().size(), 2u);
}

TEST(Decode, PlainTextMapsFillTextFieldsButNotNumbers) {
  // A namespace of plain key/value pairs arrives as texts only.
  reflect::Map plain{{"RunMode", "debug"}, {"Port", "8080"}};
  Server s;
  auto err = reflect::Decode(reflect::Value(plain), s, "config");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("Port: expected a number, got text \"8080\""), std::string::npos) << err.Text();
  EXPECT_EQ(s.RunMode, "debug");
}

}  // namespace

// A section with a secret, held the ways the configuration record holds them.
struct DbSection {
  std::string Host;
  std::string Password;
  std::int64_t Port = 0;
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("Host", &DbSection::Host, {{"yaml", "host"}}),
        reflect::MakeSecretField("Password", &DbSection::Password, {{"yaml", "password"}}),
        reflect::MakeField("Port", &DbSection::Port, {{"yaml", "port"}}),
    };
  }
};

struct SecretHolder {
  std::shared_ptr<const DbSection> Mysql;
  std::vector<DbSection> Replicas;
  std::map<std::string, DbSection> Named;
  std::int32_t Token = 0;
  std::vector<std::string> Keys;
  std::string Note;
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("Mysql", &SecretHolder::Mysql, {{"yaml", "mysql"}}),
        reflect::MakeField("Replicas", &SecretHolder::Replicas, {{"yaml", "replicas"}}),
        reflect::MakeField("Named", &SecretHolder::Named, {{"yaml", "named"}}),
        reflect::MakeSecretField("Token", &SecretHolder::Token, {{"yaml", "token"}}),
        reflect::MakeSecretField("Keys", &SecretHolder::Keys, {{"yaml", "keys"}}),
        reflect::MakeField("Note", &SecretHolder::Note, {{"yaml", "note"}}),
    };
  }
};

TEST(Decode, ErrorsNameTheKindButNeverTheValueOfASecret) {
  struct Case {
    const char* doc;
    const char* error;  // the whole error text
  };
  const Case cases[] = {
      {"mysql: {host: h, password: 20240607}",
       "decoding failed for 1 field(s): Mysql.Password: expected a text, got number"},
      {"mysql: {password: true}", "decoding failed for 1 field(s): Mysql.Password: expected a text, got flag"},
      {"mysql: {password: [s3cr3t]}", "decoding failed for 1 field(s): Mysql.Password: expected a text, got list"},
      {"replicas: [{password: 20240607}]",
       "decoding failed for 1 field(s): Replicas[0].Password: expected a text, got number"},
      {"named: {a: {password: 20240607}}",
       "decoding failed for 1 field(s): Named[a].Password: expected a text, got number"},
      {"token: 98765432109876", "decoding failed for 1 field(s): Token: number does not fit the field"},
      {"token: s3cr3t", "decoding failed for 1 field(s): Token: expected a number, got text"},
      {"keys: [k1, 20240607]", "decoding failed for 1 field(s): Keys[1]: expected a text, got number"},
      {"keys: s3cr3t", "decoding failed for 1 field(s): Keys: expected a list, got text"},
      // A record that holds a secret, given as text: the text may be that record written out.
      {"mysql: 'host: h password: s3cr3t'", "decoding failed for 1 field(s): Mysql: expected a map, got text"},
      {"replicas: 'password: s3cr3t'", "decoding failed for 1 field(s): Replicas: expected a list, got text"},
      {"replicas: ['password: s3cr3t']", "decoding failed for 1 field(s): Replicas[0]: expected a map, got text"},
      {"named: 'a: {password: s3cr3t}'", "decoding failed for 1 field(s): Named: expected a map, got text"},
      // Beside them, other values are shown as before.
      {"mysql: {port: '3306', password: 20240607}\nnote: 7",
       "decoding failed for 3 field(s): Mysql.Password: expected a text, got number; "
       "Mysql.Port: expected a number, got text \"3306\"; Note: expected a text, got number 7"},
  };
  for (const Case& c : cases) {
    SecretHolder r;
    const errors::Error err = reflect::Decode(Yaml(c.doc), r, "yaml");
    EXPECT_EQ(err.Text(), c.error) << c.doc;
  }
}
