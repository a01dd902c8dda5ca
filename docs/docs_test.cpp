/*
 * Checks the registered API document both as text and as the JSON that the text parses to. The
 * fixture parses it once for the suite, and the structure tests walk that shared tree without
 * changing it, from paths to responses to definitions, so they can run alone or in another order.
 * The plain tests go round the registry: they give ReadDocWith a changed info or a broken
 * template, and Marshal single values, and compare the resulting text. Expected counts are
 * literals, so adding or removing a path, parameter or definition means changing them here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "docs/docs.h"
#include "platform/apidoc/apidoc.h"

namespace {

using Json = nlohmann::ordered_json;

// Tail that paths outside /admin/ must carry and paths under it must not. With it appended,
// /club/init is the one route expected to have no parameters.
constexpr std::string_view kSuffix = "/278/818/1.2.14.86.155/350203";

// ordered_json keeps members in the order they were parsed, so comparing this list checks the
// order of the keys as well as their presence.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// substr clamps its length to what is there, so a text shorter than the prefix simply compares
// unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The size test has to come first: with a 3-byte text and a 5-byte suffix the subtraction would
// wrap round and substr would throw std::out_of_range.
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The registered document, parsed once for the structure checks.
class SwaggerDoc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(docs::Registered());
    auto [text, err] = apidoc::ReadDoc("swagger");
    ASSERT_FALSE(err) << err.Text();
    doc_ = new Json(Json::parse(text));  // throws, failing the suite, on invalid JSON
  }
  // Deleting null does nothing, so this also holds when the setup stopped before the parse.
  static void TearDownTestSuite() {
    delete doc_;
    doc_ = nullptr;
  }
  static const Json& Doc() { return *doc_; }
  // at() throws on a missing key and so fails the test, whereas operator[] on a const object
  // requires the key to exist.
  static const Json& Paths() { return Doc().at("paths"); }
  static const Json& Definitions() { return Doc().at("definitions"); }

 private:
  // Owned by the suite: allocated in SetUpTestSuite, freed in TearDownTestSuite, and valid only in
  // between.
  static Json* doc_;
};
Json* SwaggerDoc::doc_ = nullptr;

TEST_F(SwaggerDoc, HeadCarriesTheInfoValues) {
  EXPECT_EQ(Keys(Doc()), (std::vector<std::string>{"schemes", "swagger", "info", "host", "basePath",
                                                    "paths", "definitions"}));
  // An empty list has to come out as [], not as null.
  EXPECT_EQ(Doc().at("schemes"), Json::array());
  EXPECT_EQ(Doc().at("swagger"), "2.0");
  const Json& info = Doc().at("info");
  EXPECT_EQ(info.at("version"), "0.1");
  EXPECT_EQ(info.at("title"), "亲友圈 API");
  EXPECT_EQ(info.at("description"), "亲友圈服务Api.</br> 接口规范: </br> 1.接口中金额单位为分");
  EXPECT_EQ(info.at("contact"), Json::object());
  EXPECT_EQ(info.at("license"), Json::object());
  EXPECT_EQ(Doc().at("host"), "");
  EXPECT_EQ(Doc().at("basePath"), "/v1");
}

TEST_F(SwaggerDoc, RegisteredSourceIsTheDocumentSource) {
  auto source = apidoc::Lookup("swagger");
  // Has to be an ASSERT, because the lines below dereference source.
  ASSERT_NE(source, nullptr);
  // Three ways to the same text: the source found by name, a fresh s, and the template filled
  // directly with the current info.
  EXPECT_EQ(source->ReadDoc(), docs::s{}.ReadDoc());
  EXPECT_EQ(source->ReadDoc(), docs::ReadDocWith(docs::SwaggerInfo(), docs::DocTemplate()));
}

TEST_F(SwaggerDoc, EveryPathHasOnePostOperationInOrder) {
  ASSERT_EQ(Paths().size(), 43u);
  int described = 0, admin = 0, suffixed = 0;
  for (const auto& [path, item] : Paths().items()) {
    SCOPED_TRACE(path);
    ASSERT_EQ(Keys(item), std::vector<std::string>{"post"});
    const Json& op = item.at("post");

    // Vectors compare by position, so the wanted keys are gathered in document order: the optional
    // description, four fixed keys, parameters except on the one route without them, then
    // responses.
    std::vector<std::string> want_keys;
    if (op.contains("description")) {
      ++described;
      want_keys.push_back("description");
      EXPECT_FALSE(op.at("description").get<std::string>().empty());
    }
    for (const char* k : {"consumes", "produces", "tags", "summary"}) want_keys.push_back(k);
    if (path != std::string("/club/init").append(kSuffix)) want_keys.push_back("parameters");
    want_keys.push_back("responses");
    EXPECT_EQ(Keys(op), want_keys);

    EXPECT_EQ(op.at("consumes"), Json::array({"text/html"}));
    EXPECT_EQ(op.at("produces"), Json::array({"application/json"}));
    // Asserted rather than expected: the const index below has no bounds check.
    ASSERT_EQ(op.at("tags").size(), 1u);
    const std::string tag = op.at("tags")[0];
    const std::string summary = op.at("summary");
    if (StartsWith(path, "/admin/")) {
      ++admin;
      EXPECT_TRUE(StartsWith(tag, "客服-")) << tag;
      EXPECT_TRUE(StartsWith(summary, "admin-")) << summary;
      // The tag is the summary with its "admin-" head replaced.
      EXPECT_EQ(tag.substr(std::string("客服-").size()), summary.substr(std::string("admin-").size()));
      EXPECT_FALSE(EndsWith(path, kSuffix));
    } else {
      EXPECT_EQ(tag, summary);
      EXPECT_TRUE(EndsWith(path, kSuffix));
      suffixed += EndsWith(path, kSuffix) ? 1 : 0;
    }

    const Json& responses = op.at("responses");
    ASSERT_EQ(Keys(responses), std::vector<std::string>{"200"});
    EXPECT_EQ(responses.at("200").at("description"), "OK");
    const std::string ref = responses.at("200").at("schema").at("$ref");
    // Only the form of the reference is checked here; whether its target exists is left to the
    // definition tests.
    ASSERT_TRUE(StartsWith(ref, "#/definitions/")) << ref;
  }
  // The 10 admin and 33 suffixed paths add up to the 43 asserted at the top, so both groups
  // together cover the document.
  EXPECT_EQ(described, 19);
  EXPECT_EQ(admin, 10);
  EXPECT_EQ(suffixed, 33);
}

TEST_F(SwaggerDoc, ParametersAreBodyParametersWithTypes) {
  int total = 0, required = 0, integers = 0, strings = 0;
  for (const auto& [path, item] : Paths().items()) {
    const Json& op = item.at("post");
    // Without this, at("parameters") would throw on the route that has none.
    if (!op.contains("parameters")) continue;
    for (const Json& p : op.at("parameters")) {
      // The fallback "?" lets a parameter without a name still get a trace line before the checks
      // below fail on it.
      SCOPED_TRACE(path + " " + p.value("name", "?"));
      ++total;
      EXPECT_EQ(p.at("in"), "body");
      EXPECT_FALSE(p.at("name").get<std::string>().empty());
      EXPECT_FALSE(p.at("description").get<std::string>().empty());
      // The key is either true or absent; an explicit false fails here.
      if (p.contains("required")) {
        EXPECT_EQ(p.at("required"), true);
        ++required;
      }
      const std::string type = p.at("schema").at("type");
      integers += type == "integer";
      strings += type == "string";
    }
  }
  // 100 integers and 29 strings make up all 129 parameters, so no third type occurs. 115 are
  // required, and the other 14 leave the key out.
  EXPECT_EQ(total, 129);
  EXPECT_EQ(required, 115);
  EXPECT_EQ(integers, 100);
  EXPECT_EQ(strings, 29);
}

TEST_F(SwaggerDoc, DefinitionsDescribeEveryResponse) {
  ASSERT_EQ(Definitions().size(), 74u);
  for (const auto& [name, def] : Definitions().items()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(def.at("type"), "object");
    // The comparison works both ways: club.InfoData must lack properties and the other definitions
    // must have them.
    EXPECT_EQ(def.contains("properties"), name != "club.InfoData");
  }

  std::set<std::string> responses;
  for (const auto& [path, item] : Paths().items()) {
    const std::string ref = item.at("post").at("responses").at("200").at("schema").at("$ref");
    responses.insert(ref.substr(std::string_view("#/definitions/").size()));
  }
  // The set drops duplicates, so 43 names for 43 paths means that no two operations share a
  // response definition.
  ASSERT_EQ(responses.size(), 43u);
  int with_data = 0;
  for (const std::string& name : responses) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Definitions().contains(name));
    const Json& props = Definitions().at(name).at("properties");
    EXPECT_EQ(props.at("status").at("type"), "integer");
    EXPECT_EQ(props.at("msg").at("type"), "string");
    with_data += props.contains("data") ? 1 : 0;
  }
  // data is optional: 23 of the 43 responses have it and the other 20 go without.
  EXPECT_EQ(with_data, 23);

  const Json& black = Definitions().at("black.ListRsp").at("properties").at("data");
  EXPECT_EQ(black.at("type"), "array");
  EXPECT_EQ(black.at("items").at("$ref"), "#/definitions/black.ListData");
}

// Collects every "$ref" of the document.
void CollectRefs(const Json& node, std::vector<std::string>& refs) {
  // Objects and arrays are entered recursively and scalars end the descent. Repeated references
  // are kept, so the caller has to remove duplicates.
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      if (key == "$ref") refs.push_back(value.get<std::string>());
      else CollectRefs(value, refs);
    }
  } else if (node.is_array()) {
    for (const Json& element : node) CollectRefs(element, refs);
  }
}

TEST_F(SwaggerDoc, EveryReferenceResolvesAndEveryDefinitionIsUsed) {
  std::vector<std::string> refs;
  CollectRefs(Doc(), refs);
  std::set<std::string> used;
  for (const std::string& ref : refs) {
    ASSERT_TRUE(StartsWith(ref, "#/definitions/")) << ref;
    const std::string name = ref.substr(std::string_view("#/definitions/").size());
    EXPECT_TRUE(Definitions().contains(name)) << ref;
    used.insert(name);
  }
  // Each name in used was checked above to be a definition, so equal sizes mean equal sets. A
  // definition that nothing refers to would leave used smaller.
  EXPECT_EQ(used.size(), Definitions().size());
}

TEST_F(SwaggerDoc, TwoAdminSummariesCarryAnEscapedBackspace) {
  const std::vector<std::string> escaped = {"\"admin-\\u0008亲友圈加卡/扣卡\"",
                                            "\"admin-\\u0008替换圈主\""};
  for (const std::string& text : escaped) {
    EXPECT_NE(docs::DocTemplate().find(text), std::string_view::npos) << text;
  }
  // Parsing turns that escape into the single byte 0x08, which is \b in C++.
  EXPECT_EQ(Paths().at("/admin/opCard").at("post").at("summary"), "admin-\b亲友圈加卡/扣卡");
  EXPECT_EQ(Paths().at("/admin/replaceManage").at("post").at("summary"), "admin-\b替换圈主");

  int backspaces = 0;
  for (const auto& [path, item] : Paths().items()) {
    backspaces += item.at("post").at("summary").get<std::string>().find('\b') != std::string::npos;
  }
  EXPECT_EQ(backspaces, 2);
}

TEST(ReadDocWith, FillsAModifiedInfoWithoutEscaping) {
  // A copy, so the changes below do not reach the info that the fixture's tests compare with.
  docs::swaggerInfo info = docs::SwaggerInfo();
  info.Description = "第一行\n第二行\n";
  info.Title = "a <b> & c";
  info.Host = "api.example.com:8080";
  info.Schemes = {"http", "https"};

  const std::string text = docs::ReadDocWith(info, docs::DocTemplate());
  // A raw line feed is not allowed inside a JSON string, so each must arrive as a backslash and an
  // n. The title below keeps <, > and & because no HTML escaping is applied.
  EXPECT_NE(text.find("\"description\": \"第一行\\n第二行\\n\""), std::string::npos);
  EXPECT_NE(text.find("\"title\": \"a <b> & c\""), std::string::npos);
  EXPECT_NE(text.find("\"schemes\": [\"http\",\"https\"],"), std::string::npos);

  const Json doc = Json::parse(text);
  // Parsing undoes the escaping, so the value survives the round trip.
  EXPECT_EQ(doc.at("info").at("description"), "第一行\n第二行\n");
  EXPECT_EQ(doc.at("host"), "api.example.com:8080");
  EXPECT_EQ(doc.at("schemes"), Json::array({"http", "https"}));
  // The caller's value is not changed.
  EXPECT_EQ(info.Description, "第一行\n第二行\n");
}

TEST(ReadDocWith, ReturnsTheRawTemplateWhenItCannotBeFilled) {
  // Whether a template fails on parsing or on execution, its own text must come back unchanged. In
  // the fourth, .Title is valid and stands before the bad field, yet it must not appear filled in.
  const char* const broken[] = {
      "{\"title\": \"{{.Title\"}",                // unclosed action
      "{\"schemes\": {{ toJSON .Schemes }}}",     // unknown function
      "{\"schemes\": {{ marshal }}}",             // missing argument
      "{\"title\": \"{{.Title}}\", \"x\": \"{{.Missing}}\"}",  // no such field: fails on execution
      "{\"title\": \"{{.Title.Text}}\"}",         // a text has no fields
  };
  for (const char* text : broken) {
    EXPECT_EQ(docs::ReadDocWith(docs::SwaggerInfo(), text), text);
  }
}

TEST(Marshal, EncodesTemplateValuesAsJson) {
  using texttemplate::Value;
  struct Case {
    Value value;
    const char* want;
  };
  // Name before Count shows insertion order, as sorting would put Count first. In the array with a
  // bad text, one element empties the whole result and "ok" is lost with it.
  const Case cases[] = {
      {Value::array(), "[]"},
      {Value::array({"http", "https"}), "[\"http\",\"https\"]"},
      {Value("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""},
      {Value(std::int64_t{-7}), "-7"},
      {Value(true), "true"},
      {Value(), "null"},
      {Value::object({{"Name", "x"}, {"Count", 2}}), "{\"Name\":\"x\",\"Count\":2}"},
      // What JSON cannot carry comes out empty.
      {Value(std::string("\xff\xfe")), ""},
      {Value::array({"ok", std::string("bad \xc3")}), ""},
      {Value(std::numeric_limits<double>::quiet_NaN()), ""},
      {Value(std::numeric_limits<double>::infinity()), ""},
  };
  for (const auto& c : cases) {
    auto [text, err] = docs::Marshal(c.value);
    // Holds for the rows that come out empty too: Marshal signals those by the empty text alone.
    EXPECT_FALSE(err);
    EXPECT_EQ(text, c.want);
  }
}

}  // namespace
