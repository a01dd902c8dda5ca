/*
 * Decodes namespace caches into records and checks which fields are filled and what the error
 * texts say. Caches builds each input in memory, and decode then gets the record, the
 * one-namespace flag, the tag key and in some cases a size limit. The first tests cover how the
 * flag and the tag key choose the fields, the later ones what happens to broken, oversized or
 * empty content. Errors are mostly compared by their beginning, and the record is looked at after
 * a failure too.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "confcenter/cache.h"
#include "confcenter/test_records.h"

namespace {

using testsupport::Server;

// Namespaces with their pairs; a ".yaml"/".json" one holds its document
// under "content".
std::unique_ptr<confcenter::namespaceCache> Caches(
    const std::map<std::string, std::map<std::string, std::string>>& namespaces) {
  auto nc = std::make_unique<confcenter::namespaceCache>();
  for (const auto& [name, pairs] : namespaces) {
    // The cache is made even for a namespace without pairs, so that an "application" given as {}
    // still exists and is listed by name in the nothing-to-decode error.
    auto c = nc->mustGetCache(name);
    for (const auto& [k, v] : pairs) c->set(k, v);
  }
  return nc;
}

// The alias case uses this for 19 times "*s0, " and adds a last "*s0", which makes 20 aliases.
std::string Repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// A record with a field per namespace name, for the decodes of the whole input.
struct ByNamespace {
  std::shared_ptr<const Server> Service;
  std::map<std::string, std::string> Application;
  std::map<std::string, std::string> Other;
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("Service", &ByNamespace::Service, {{"config", "service.yaml"}}),
        reflect::MakeField("Application", &ByNamespace::Application, {{"config", "application"}}),
        reflect::MakeField("Other", &ByNamespace::Other, {{"config", "other.json"}}),
    };
  }
};

TEST(Unmarshal, OneYamlNamespaceInOneNamespaceModeFillsTheRecordFromItsTopLevel) {
  auto nc = Caches({{"tablemates.yaml", {{"content", testsupport::kServerYaml}}}});
  Server s;
  // An error converts to true, so ASSERT_FALSE means that decoding succeeded.
  ASSERT_FALSE(nc->decode(&s, true, "yaml"));
  EXPECT_EQ(s.Port, 8080);
  EXPECT_TRUE(s.Cross);
  ASSERT_NE(s.Log, nullptr);
  EXPECT_EQ(s.Log->Dir, "../log");
  ASSERT_NE(s.Redis, nullptr);
  EXPECT_EQ(s.Redis->Password, "secret");
  ASSERT_NE(s.Kafka, nullptr);
  EXPECT_EQ(s.Kafka->Brokers, (std::vector<std::string>{"k1:9092", "k2:9092"}));
  EXPECT_EQ(s.RecordMount, (std::map<std::uint32_t, std::int64_t>{{1, 10}, {2, 20}}));

  // With the default tag key the yaml keys are not the fields' keys: only
  // the fields whose own names match (Port, Cross, Log, ...) are filled.
  Server by_name;
  ASSERT_FALSE(nc->decode(&by_name, true, "config"));
  EXPECT_EQ(by_name.Port, 8080);
  EXPECT_EQ(by_name.RunMode, "");  // "run_mode" is not "RunMode"
}

TEST(Unmarshal, WithoutOneNamespaceModeTheInputIsKeyedByNamespace) {
  auto nc = Caches({{"tablemates.yaml", {{"content", testsupport::kServerYaml}}}});
  Server s;
  // Succeeds although nothing is filled: an input key that matches no field is passed over without
  // an error.
  ASSERT_FALSE(nc->decode(&s, false, "yaml"));
  EXPECT_EQ(s.Port, 0);  // no field is called "tablemates.yaml"
  EXPECT_EQ(s.Log, nullptr);
}

TEST(Unmarshal, EntriesPerNamespaceKind) {
  auto nc = Caches({
      {"service.yaml", {{"content", "port: 7\nrun_mode: dev\n"}}},
      {"application", {{"timeout", "30"}}},
      {"other.json", {{"content", R"({"a": "b"})"}}},
  });
  ByNamespace r;
  ASSERT_FALSE(nc->decode(&r, true, "config"));  // three entries: the mode changes nothing
  ASSERT_NE(r.Service, nullptr);
  // The document says "port" in lower case and still reaches Port under the tag key "config";
  // letter case does not keep a key from its field, but the underscore of "run_mode" does.
  EXPECT_EQ(r.Service->Port, 7);
  EXPECT_EQ(r.Application, (std::map<std::string, std::string>{{"timeout", "30"}}));
  EXPECT_EQ(r.Other, (std::map<std::string, std::string>{{"a", "b"}}));
}

TEST(Unmarshal, OnlyNamespacesWithContentCountInOneNamespaceMode) {
  auto nc = Caches({
      {"empty.yaml", {{"content", ""}}},
      {"missing.yaml", {{"other", "x"}}},
      {"tablemates.yaml", {{"content", "port: 9"}}},
  });
  Server s;
  // Two of the three namespaces yield nothing, one for its empty content and one for having no
  // "content" key. That leaves one, so its top level fills the record; if the others counted, the
  // input would be keyed by namespace and Port would stay 0.
  ASSERT_FALSE(nc->decode(&s, true, "yaml"));
  EXPECT_EQ(s.Port, 9);
}

TEST(Unmarshal, NamesAreReadByWhatTheyContain) {
  struct Case {
    const char* name;
    const char* content;
    std::int64_t port;
  };
  const Case cases[] = {
      {"a.yaml.bak", "port: 1", 1},               // ".yaml" in the middle
      {"a.json.yaml", "port: 2", 2},              // both: YAML
      {"a.json", R"({"port": 3})", 3},            // JSON
      {"a.yml", "port: 4", 0},                    // neither: plain pairs, no port key
  };
  for (const Case& c : cases) {
    // For "a.yml" the decode succeeds with Port 0: its text is not parsed, and the plain pair
    // named "content" matches no field.
    auto nc = Caches({{c.name, {{"content", c.content}}}});
    Server s;
    EXPECT_FALSE(nc->decode(&s, true, "yaml")) << c.name << " " << c.content;
    EXPECT_EQ(s.Port, c.port) << c.name << " " << c.content;
  }
}

TEST(Unmarshal, ContentTheReaderCannotParseFailsNamingTheNamespaceAndPosition) {
  struct Case {
    const char* name;
    std::string content;
    const char* want;  // the error text
    // The default lets most cases leave the limit out; only those about size or alias expansion
    // set their own.
    std::size_t max_yaml_bytes = reflect::kMaxYamlBytes;
  };
  const Case cases[] = {
      {"tablemates.yaml", "port: 1\nlog:\n  dir: [unclosed\n", "namespace tablemates.yaml: yaml: line 4, column 1: "},
      {"tablemates.yaml", "port: 1\n  run_mode: x\n", "namespace tablemates.yaml: yaml: line 2, column "},
      {"tablemates.yaml", "redis:\n  password: \"se\\qret\"\n", "namespace tablemates.yaml: yaml: line 2, column "},
      {"other.json", "{\"port\": 1,\n \"run_mode\": }", "namespace other.json: json: line 2, column 14: invalid value"},
      {"tablemates.yaml", "port: 1\nredis:\n  addr: a\nredis:\n  addr: b\n",
       "namespace tablemates.yaml: yaml: line 4: key \"redis\" already defined at line 2"},
      {"tablemates.yaml", "port: 1\nredis:\n  password: !!int seqret\n",
       "namespace tablemates.yaml: yaml: line 3, column 13: text tagged !!int is not an integer"},
      {"tablemates.yaml", "port: 1\nrun_mode: \"dev\n", "namespace tablemates.yaml: yaml: line 2, column 11: double-quoted"},
      {"tablemates.yaml", "port: " + std::string(300, '[') + "\n",
       "namespace tablemates.yaml: yaml: line 1, column 263: document nested deeper than 256 levels"},
      {"tablemates.yaml", "port: 1\n# padding\n",
       "namespace tablemates.yaml: document of 18 bytes is larger than the limit of 16 bytes", 16},
      {"tablemates.yaml", "- port: 1\n", "namespace tablemates.yaml: the document is a list, not a map"},
      {"tablemates.yaml", "port 1\n", "namespace tablemates.yaml: the document is a text, not a map"},
      {"tablemates.yaml", "8080\n", "namespace tablemates.yaml: the document is a number, not a map"},
      {"tablemates.yaml", "---\n---\nport: 1\n",
       "namespace tablemates.yaml: yaml: line 2: a second document starts here; a namespace holds one"},
      {"other.json", "[{\"port\": 1}]", "namespace other.json: the document is a list, not a map"},
      {"tablemates.yaml", "s0: &s0 " + std::string(10'000, 'x') + "\ns1: &s1 [" + Repeat("*s0, ", 19) + "*s0]\nport: 1\n",
       "namespace tablemates.yaml: yaml: line 2, column 105: aliases expand beyond the budget of 200000 bytes", 50'000},
      {"other.json", R"({"port": 1, "x": "padding"})",
       "namespace other.json: document of 27 bytes is larger than the limit of 16 bytes", 16},
      {"other.json", "{\"port\": 1, \"x\": \"" + std::string(reflect::kMaxYamlBytes, 'p') + "\"}",
       "namespace other.json: document of 262164 bytes is larger than the limit of 262144 bytes"},
  };
  for (const Case& c : cases) {
    auto nc = Caches({{c.name, {{"content", c.content}}}});
    Server s;
    auto err = nc->decode(&s, true, "yaml", c.max_yaml_bytes);
    ASSERT_TRUE(err) << c.content;
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // It lets a wanted text stop after "column " where the rest of the message does not matter.
    EXPECT_EQ(err.Text().rfind(c.want, 0), 0u) << err.Text();
    // Two cases hold a password containing "qret", and both fail on that very value. The message
    // may name the position but must not quote the value.
    EXPECT_EQ(err.Text().find("qret"), std::string::npos) << err.Text();
    // Several of these documents have a readable "port: 1" before the fault, yet nothing of a
    // failed namespace may reach the record.
    EXPECT_EQ(s.Port, 0);
  }
  // JSON at the bound decodes.
  Server s;
  // The document is exactly 27 bytes long, so the limit is inclusive.
  EXPECT_FALSE(Caches({{"other.json", {{"content", R"({"port": 1, "x": "padding"})"}}}})->decode(&s, true, "yaml", 27));
  EXPECT_EQ(s.Port, 1);

  // Beside a readable namespace: that one is decoded, and both errors are told.
  auto nc = Caches({
      {"broken.yaml", {{"content", "a: [1"}}},
      {"service.yaml", {{"content", "Port: 9\nRunMode: 5\n"}}},
  });
  ByNamespace r;
  // Two failures of different sorts meet here: broken.yaml cannot be parsed, and RunMode in
  // service.yaml gets the number 5 where a text is expected. The parse error comes first, and the
  // field error follows after "; ".
  auto err = nc->decode(&r, true, "config");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("namespace broken.yaml: yaml: line 1, column ", 0), 0u) << err.Text();
  EXPECT_NE(err.Text().find("; decoding failed for 1 field(s): Service.RunMode: expected a text, got number 5"),
            std::string::npos) << err.Text();
  // The nested record is kept although one of its fields failed, with the fields that did decode.
  ASSERT_NE(r.Service, nullptr);
  EXPECT_EQ(r.Service->Port, 9);
}

// A configuration in which no namespace holds anything would leave every
// field as it starts: it is an error, whatever the namespaces' kinds.
TEST(Unmarshal, NothingToDecodeIsAnError) {
  struct Case {
    const char* name;
    std::map<std::string, std::map<std::string, std::string>> namespaces;
    const char* error;  // "" none
  };
  // Empty text, comments alone, null and an empty map all count as holding nothing. The names in
  // the error come out in sorted order, other.json before tablemates.yaml, whatever the order
  // written here. The last two cases show that a single namespace with a key or a document is
  // enough to succeed.
  const Case cases[] = {
      {"empty content", {{"tablemates.yaml", {{"content", ""}}}},
       "nothing to decode: no namespace holds any content (namespaces: tablemates.yaml)"},
      {"comments only", {{"tablemates.yaml", {{"content", "# port: 1\n"}}}},
       "nothing to decode: no namespace holds any content (namespaces: tablemates.yaml)"},
      {"null", {{"tablemates.yaml", {{"content", "~\n"}}}, {"other.json", {{"content", "null"}}}},
       "nothing to decode: no namespace holds any content (namespaces: other.json, tablemates.yaml)"},
      {"an empty map and no keys", {{"tablemates.yaml", {{"content", "{}"}}}, {"application", {}}},
       "nothing to decode: no namespace holds any content (namespaces: application, tablemates.yaml)"},
      {"no namespace", {}, "nothing to decode: no namespace holds any content (namespaces: none)"},
      {"one holds a key", {{"tablemates.yaml", {{"content", ""}}}, {"application", {{"RunMode", "x"}}}}, ""},
      {"one holds a document", {{"empty.yaml", {{"content", "# later\n"}}}, {"tablemates.yaml", {{"content", "port: 3\n"}}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server s;
    // The text of an empty error is "", so one comparison covers both the failing and the
    // succeeding cases.
    EXPECT_EQ(Caches(c.namespaces)->decode(&s, true, "config").Text(), c.error);
  }
}

TEST(Unmarshal, PlainNamespaceTextIntoANumberFails) {
  // Values of a plain namespace are texts, and "8080" is not converted for a numeric field. The
  // same digits in a YAML document would be read as a number.
  auto nc = Caches({{"application", {{"port", "8080"}, {"run_mode", "dev"}}}});
  Server s;
  auto err = nc->decode(&s, true, "yaml");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("Port"), std::string::npos) << err.Text();
  EXPECT_EQ(s.RunMode, "dev");  // the other fields are filled all the same
}

}  // namespace
