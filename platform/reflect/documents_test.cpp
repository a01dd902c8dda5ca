#include "platform/reflect/documents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using reflect::Value;
using Type = reflect::Value::Type;

TEST(ParseYaml, ResolvesPlainScalarsAndKeepsQuotedTexts) {
  struct Case {
    const char* scalar;
    Value want;
  };
  const Case cases[] = {
      {"8080", Value(std::int64_t{8080})},
      {"-12", Value(std::int64_t{-12})},
      {"+3", Value(std::int64_t{3})},
      {"0x1F", Value(std::int64_t{31})},
      {"0o17", Value(std::int64_t{15})},
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615u})},
      {"1.5", Value(1.5)},
      {"-.5e2", Value(-50.0)},
      {"1e3", Value(1000.0)},
      {"true", Value(true)},
      {"False", Value(false)},
      {"~", Value()},
      {"null", Value()},
      {"\"8080\"", Value("8080")},
      {"'true'", Value("true")},
      {"!!str 12", Value("12")},
      {"yes", Value("yes")},
      {"1.2.3", Value("1.2.3")},
      {"0x", Value("0x")},
      {"--", Value("--")},
      {"127.0.0.1:6379", Value("127.0.0.1:6379")},
  };
  for (const Case& c : cases) {
    auto [doc, err] = reflect::ParseYaml(std::string("k: ") + c.scalar);
    ASSERT_FALSE(err) << c.scalar << ": " << err.Text();
    const Value* got = doc.Find("k");
    ASSERT_NE(got, nullptr) << c.scalar;
    EXPECT_EQ(*got, c.want) << c.scalar << " gave " << got->Describe();
  }
  auto [nan, err] = reflect::ParseYaml("k: .nan");
  ASSERT_FALSE(err);
  EXPECT_TRUE(std::isnan(nan.Find("k")->AsFloat()));
}

TEST(ParseYaml, KeepsStructureKeyKindsAndOrder) {
  auto [doc, err] = reflect::ParseYaml("b: [1, x]\na: {1: 10, two: 2}\nblock: |\n  line\n");
  ASSERT_FALSE(err) << err.Text();
  const auto& map = doc.AsMap();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].key, Value("b"));
  EXPECT_EQ(map[1].key, Value("a"));
  EXPECT_EQ(map[0].value, Value(reflect::List{Value(std::int64_t{1}), Value("x")}));
  const auto& inner = map[1].value.AsMap();
  EXPECT_EQ(inner[0].key, Value(std::int64_t{1}));  // an integer key stays a number
  EXPECT_EQ(inner[1].key, Value("two"));
  EXPECT_EQ(*doc.Find("block"), Value("line\n"));
}

TEST(ParseYaml, BadDocumentsGiveErrorsNotCrashes) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 8; ++i) laughs += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  const std::string docs[] = {
      "key: [unclosed",
      "a: b: c",
      deep,
      laughs,  // 8^11 values after alias expansion
      "&a [*a]",  // an alias inside its own anchor
  };
  for (const std::string& doc : docs) {
    auto [v, err] = reflect::ParseYaml(doc);
    EXPECT_TRUE(err) << doc.substr(0, 40);
    EXPECT_TRUE(v.IsNull());
  }
}

TEST(ParseYaml, RepeatedAndComplexKeysStayAsWritten) {
  auto [doc, err] = reflect::ParseYaml("a: 1\na: 2\n? [x, y]\n: 3\n");
  ASSERT_FALSE(err) << err.Text();
  const auto& map = doc.AsMap();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].value, Value(std::int64_t{1}));
  EXPECT_EQ(map[1].value, Value(std::int64_t{2}));
  EXPECT_EQ(map[2].key, Value(reflect::List{Value("x"), Value("y")}));
  EXPECT_EQ(map[2].value, Value(std::int64_t{3}));
}

// Both readers count nesting the same way: kMaxDepth levels below the top
// are allowed. yaml-cpp refuses deep flow collections itself, so the YAML
// text reaches the depth through a chain of aliases.
TEST(ParseDocuments, DepthLimitIsTheSameForYamlAndJson) {
  auto json = [](int depth) { return std::string(depth + 1, '[') + std::string(depth + 1, ']'); };
  auto yaml = [](int depth) {
    // a<i> is a list nested i + 1 deep whose innermost value is x; the key
    // of the last one puts it one level down and x one further.
    std::string text = "k0: &a0 [x]\n";
    for (int i = 1; i <= depth - 2; ++i) {
      text.append("k").append(std::to_string(i)).append(": &a").append(std::to_string(i));
      text.append(" [*a").append(std::to_string(i - 1)).append("]\n");
    }
    return text;
  };
  struct Case {
    const char* reader;
    std::pair<Value, errors::Error> (*parse)(std::string_view);
    std::string (*text)(int);
  };
  const Case cases[] = {{"yaml", &reflect::ParseYaml, +yaml}, {"json", &reflect::ParseJson, +json}};
  for (const auto& c : cases) {
    auto [ok, err] = c.parse(c.text(reflect::kMaxDepth));
    EXPECT_FALSE(err) << c.reader << ": " << err.Text();
    auto [v, deep] = c.parse(c.text(reflect::kMaxDepth + 1));
    EXPECT_EQ(deep.Text(), "document nested deeper than 512 levels") << c.reader;
  }
}

TEST(ParseYaml, SyntaxErrorsTellWhereTheReaderStoppedWithoutTheText) {
  struct Case {
    const char* doc;
    const char* error;
  };
  const Case cases[] = {
      {"port: 1\nlog:\n  dir: [unclosed\n", "yaml: line 4, column 1: end of sequence flow not found"},
      {"a: 1\n b: 2\n", "yaml: line 2, column 3: illegal map value"},
      {"password: \"s3\\qcret\"\n", "yaml: line 1, column 16: unknown escape character"},
      {"password: \"\\uZZZZ\"\n", "yaml: line 1, column 18: bad character found while scanning hex number"},
  };
  for (const Case& c : cases) {
    auto [v, err] = reflect::ParseYaml(c.doc);
    EXPECT_EQ(err.Text(), c.error) << c.doc;
    EXPECT_TRUE(v.IsNull());
  }
}

TEST(ParseYaml, EmptyTextIsNullAndOnlyTheFirstDocumentCounts) {
  auto [empty, err1] = reflect::ParseYaml("");
  EXPECT_FALSE(err1);
  EXPECT_TRUE(empty.IsNull());
  auto [first, err2] = reflect::ParseYaml("a: 1\n---\nb: 2\n");
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_NE(first.Find("a"), nullptr);
  EXPECT_EQ(first.Find("b"), nullptr);
}

TEST(ParseJson, NumbersTextsAndDocumentOrder) {
  auto [doc, err] = reflect::ParseJson(
      R"({"z": -1, "a": 18446744073709551615, "m": 1.5, "t": "8080", "f": false, "n": null, "l": []})");
  ASSERT_FALSE(err) << err.Text();
  const auto& map = doc.AsMap();
  ASSERT_EQ(map.size(), 7u);
  EXPECT_EQ(map[0].key, Value("z"));
  EXPECT_EQ(map[0].value, Value(std::int64_t{-1}));
  EXPECT_EQ(map[1].value.type(), Type::kUint);
  EXPECT_EQ(map[2].value, Value(1.5));
  EXPECT_EQ(map[3].value, Value("8080"));
  EXPECT_EQ(map[4].value, Value(false));
  EXPECT_TRUE(map[5].value.IsNull());
  EXPECT_EQ(map[6].value.type(), Type::kList);
}

TEST(ParseJson, AnyValidValueIsReadAndARepeatedKeyReplacesTheEarlierValue) {
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  auto [doc, err] = reflect::ParseJson(R"({"k": 1, "huge": 1e400, "neg": -1e400, "deep": )" + deep + R"(, "k": 2})");
  ASSERT_FALSE(err) << err.Text();
  const auto& map = doc.AsMap();
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(map[0].key, Value("k"));
  EXPECT_EQ(map[0].value, Value(std::uint64_t{2}));
  EXPECT_EQ(*doc.Find("huge"), Value(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(*doc.Find("neg"), Value(-std::numeric_limits<double>::infinity()));
  EXPECT_EQ(doc.Find("deep")->type(), Type::kList);
}

TEST(ParseJson, WholeTextVersusFirstValue) {
  EXPECT_TRUE(reflect::ParseJson(R"({"a": 1} trailing)").second);
  auto [first, err] = reflect::ParseFirstJson(R"({"a": 1} trailing)");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_NE(first.Find("a"), nullptr);

  for (const std::string& bad : {std::string(""), std::string("{"), std::string("not json"),
                                std::string(100000, '[') + std::string(100000, ']')}) {
    EXPECT_TRUE(reflect::ParseJson(bad).second) << bad.substr(0, 20);
    EXPECT_TRUE(reflect::ParseFirstJson(bad).second) << bad.substr(0, 20);
  }
}

}  // namespace
