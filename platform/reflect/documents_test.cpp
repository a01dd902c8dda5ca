#include "platform/reflect/documents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "testing/memory/peak_memory.h"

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
      {"off", Value("off")},
      {"010", Value(std::int64_t{10})},  // decimal: no octal without 0o
      {"1_000", Value("1_000")},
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

TEST(ParseYaml, ComplexKeysStayAsWritten) {
  auto [doc, err] = reflect::ParseYaml("a: 1\n? [x, y]\n: 3\n? [x, y]\n: 4\n");
  ASSERT_FALSE(err) << err.Text();
  const auto& map = doc.AsMap();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].value, Value(std::int64_t{1}));
  EXPECT_EQ(map[1].key, Value(reflect::List{Value("x"), Value("y")}));
  EXPECT_EQ(map[1].value, Value(std::int64_t{3}));
  EXPECT_EQ(map[2].value, Value(std::int64_t{4}));
}

// What yaml-cpp lets through but the document does not say: a key written
// twice, a core tag its text does not fit, a quoted scalar never closed.
// None of the errors holds a value's text.
TEST(ParseYaml, RepeatedKeysTagsThatDoNotFitAndOpenQuotesAreErrors) {
  struct Case {
    const char* doc;
    const char* error;  // "" none
  };
  const Case cases[] = {
      {"port: 1\nlog:\n  dir: x\nredis:\n  addr: a\nkafka:\n  x: 1\nredis:\n  addr: b\n",
       "yaml: line 8: key \"redis\" already defined at line 4"},
      {"a: first\na: second\n", "yaml: line 2: key \"a\" already defined at line 1"},
      {"a: 1\n'a': 2\n", "yaml: line 2: key \"a\" already defined at line 1"},  // the same text, quoted
      {"log:\n  dir: x\n  level: 1\n  dir: y\n", "yaml: line 4: key \"dir\" already defined at line 2"},
      {"{a: 1, b: 2, a: 3}", "yaml: line 1: key \"a\" already defined at line 1"},
      {"1: x\n0x1: y\n", "yaml: line 2: key 0x1 already defined at line 1"},  // the same number
      {"~: x\nnull: y\n", "yaml: line 2: key null already defined at line 1"},
      {"- a: 1\n- a: 2\n", ""},                     // one key in each of two mappings
      {"a:\n  a: 1\n", ""},                          // a nested mapping is another mapping
      {"1: x\n'1': y\ntrue: z\n'true': w\n", ""},  // a number and a text are two keys
      {"k: !!int SecretH\n", "yaml: line 1, column 4: text tagged !!int is not an integer"},
      {"k: !!bool maybe\n", "yaml: line 1, column 4: text tagged !!bool is not true or false"},
      {"k: !!float abc\n", "yaml: line 1, column 4: text tagged !!float is not a floating-point number"},
      {"k: !!null x\n", "yaml: line 1, column 4: text tagged !!null is not null"},
      {"k: !!int 1.5\n", "yaml: line 1, column 4: text tagged !!int is not an integer"},
      {"k: !!seq x\n", "yaml: line 1, column 4: text tagged !!seq is not a sequence"},
      {"k: !<tag:yaml.org,2002:bool> 7\n", "yaml: line 1, column 4: text tagged !!bool is not true or false"},
      {"k: !!int 12\nq: !!int \"0x10\"\nf: !!float 2\nb: !!bool false\nn: !!null ~\ns: !!str 12\nl: !local x\n", ""},
      {"a: \"abc\n", "yaml: line 1, column 4: double-quoted text not closed before the end of the document"},
      {"a: 1\nb: \"abc\nc: 2\n", "yaml: line 2, column 4: double-quoted text not closed before the end of the document"},
      {"- !!str &x \"abc\n", "yaml: line 1, column 3: double-quoted text not closed before the end of the document"},
      {"\"key\n", "yaml: line 1, column 1: double-quoted text not closed before the end of the document"},
      {"a: 'abc\n\n", "yaml: line 1, column 4: single-quoted text not closed before the end of the document"},
      {"a: \"two\n  lines\"\nb: \"q\\\"q\"\nc: 'it''s'\nd: \"x\" # \"\n", ""},
  };
  for (const Case& c : cases) {
    auto [v, err] = reflect::ParseYaml(c.doc);
    if (*c.error == '\0') {
      EXPECT_FALSE(err) << c.doc << ": " << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.error) << c.doc;
      EXPECT_TRUE(v.IsNull()) << c.doc;
    }
  }
  auto [tagged, err] = reflect::ParseYaml("q: !!int \"0x10\"\nf: !!float 2\n");
  ASSERT_FALSE(err);
  EXPECT_EQ(*tagged.Find("q"), Value(std::int64_t{16}));
  EXPECT_EQ(*tagged.Find("f"), Value(2.0));
}

// Both readers count nesting the same way, each up to its own limit: the
// top node is at level 0, and a node at a level above the limit is refused.
// The YAML text reaches the depth through a chain of aliases, which the scan
// of the raw text cannot see, so that the walk's own check shows.
TEST(ParseDocuments, DepthLimitOfEachReader) {
  auto json = [](int depth) { return std::string(depth + 1, '[') + std::string(depth + 1, ']'); };
  auto yaml = [](int depth) {
    // Lists at the levels 1 .. depth - 1 and x at depth: the first anchor's
    // lists in place, each later one eight more around an alias of the one
    // before (few per line, so the values the aliases make stay small).
    const int lists = depth - 1;
    const int lines = (lists + 7) / 8;
    const int first = lists - 8 * (lines - 1);
    std::string text = "k0: &a0 " + std::string(first, '[') + "x" + std::string(first, ']') + "\n";
    for (int i = 1; i < lines; ++i) {
      const std::string n = std::to_string(i);
      text += "k" + n + ": &a" + n + " [[[[[[[[*a" + std::to_string(i - 1) + "]]]]]]]]\n";
    }
    return text;
  };
  struct Case {
    const char* reader;
    std::function<errors::Result<Value>(std::string_view)> parse;
    std::string (*text)(int);
    int limit;
  };
  const Case cases[] = {
      {"yaml", [](std::string_view t) { return reflect::ParseYaml(t); }, +yaml, reflect::kMaxYamlDepth},
      {"json", [](std::string_view t) { return reflect::ParseJson(t); }, +json, reflect::kMaxDepth},
  };
  for (const auto& c : cases) {
    auto [ok, err] = c.parse(c.text(c.limit));
    EXPECT_FALSE(err) << c.reader << ": " << err.Text();
    auto [v, deep] = c.parse(c.text(c.limit + 1));
    EXPECT_EQ(deep.Text(), "document nested deeper than " + std::to_string(c.limit) + " levels") << c.reader;
  }
}

std::string Repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Deep nesting is refused from the raw text, with the reader's limit and the
// place, before yaml-cpp sees it; what only looks deep is read.
TEST(ParseYaml, NestingIsMeasuredBeforeTheTextIsParsed) {
  // Each builder gives a document whose deepest node sits at the level given.
  auto flow_lists = [](int level) { return Repeat("[", level) + "x" + Repeat("]", level); };
  auto flow_maps = [](int level) { return Repeat("{a: ", level) + "x" + Repeat("}", level); };
  auto block_maps = [](int level) {
    std::string doc;
    for (int i = 0; i < level; ++i) doc += std::string(i, ' ') + "k:" + (i + 1 == level ? " x\n" : "\n");
    return doc;
  };
  auto compact_lists = [](int level) { return Repeat("- ", level) + "x\n"; };
  // A pair in a flow list is a mapping of its own: two levels per bracket.
  auto pairs_in_flow_lists = [](int level) {
    const int n = level / 2;
    return Repeat("[a: ", n) + (level % 2 == 0 ? "x" : "[x]") + Repeat("]", n);
  };
  auto explicit_keys_in_flow_lists = [](int level) {
    const int n = level / 2;
    return Repeat("[? ", n) + (level % 2 == 0 ? "x" : "[x]") + Repeat("]", n);
  };
  // A sequence at its key's indentation is a level of its own: two per step.
  auto lists_under_keys = [](int level) {
    std::string doc;
    for (int i = 0; i < level / 2; ++i) doc += std::string(2 * i, ' ') + "k:\n" + std::string(2 * i, ' ') + "-\n";
    return doc.substr(0, doc.size() - 1) + (level % 2 == 0 ? " x\n" : " k: x\n");
  };
  // Block mappings, the innermost value a flow list.
  auto block_then_flow = [=](int level) {
    std::string doc = block_maps(level / 2);
    return doc.substr(0, doc.size() - 2) + flow_lists(level - level / 2) + "\n";
  };
  struct Case {
    const char* name;
    std::function<std::string(int)> doc;
    const char* place;  // of the first node too deep: "line L, column C"
  };
  const Case cases[] = {
      {"flow lists", flow_lists, "line 1, column 258"},
      {"flow maps", flow_maps, "line 1, column 1026"},
      {"block maps", block_maps, "line 257, column 257"},
      {"compact lists", compact_lists, "line 1, column 515"},
      {"pairs in flow lists", pairs_in_flow_lists, "line 1, column 514"},
      {"explicit keys in flow lists", explicit_keys_in_flow_lists, "line 1, column 386"},
      {"lists under keys", lists_under_keys, "line 256, column 257"},
      {"block maps holding flow lists", block_then_flow, "line 128, column 260"},
  };
  const int limit = reflect::kMaxYamlDepth;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ok, err] = reflect::ParseYaml(c.doc(limit));
    EXPECT_FALSE(err) << err.Text();
    auto [v, deep] = reflect::ParseYaml(c.doc(limit + 1));
    EXPECT_EQ(deep.Text(), std::string("yaml: ") + c.place + ": document nested deeper than 256 levels");
  }
  // yaml-cpp's own guard ("bad file") is never what answers.
  EXPECT_EQ(reflect::ParseYaml(std::string(600, '[') + std::string(600, ']')).err.Text(),
            "yaml: line 1, column 258: document nested deeper than 256 levels");

  // Brackets and indentation that are text, not structure.
  const std::string brackets = Repeat("[{", 300);
  const std::string texts[] = {
      "a: '" + brackets + "'\n",
      "a: \"" + brackets + "\\\"" + brackets + "\"\n",
      "a: 'it''s " + brackets + "'\n",
      "a: x" + brackets + "\n",
      "a: x\n  " + brackets + "\n  and more\n",
      "a: 1 # " + brackets + "\n",
      "# " + brackets + "\nb: 2\n",
      "a: |\n  " + brackets + "\n  '\nb: >\n  " + brackets + "\n",
      "a: [\"" + brackets + "\", '" + brackets + "', x, \"y\"]\n",
      "- \"multi\n  line " + brackets + "\"\n- y\n",
      "a:\n- x\n- y\nb:\n  - [" + Repeat("[x, {y: z}], ", 300) + "x]\nc:\n- [[x]]\n",
  };
  for (const std::string& text : texts) {
    auto [doc, err] = reflect::ParseYaml(text);
    EXPECT_FALSE(err) << text.substr(0, 30) << ": " << err.Text();
  }
}

TEST(ParseYaml, TextLongerThanTheLimitIsRefusedUnread) {
  const std::string at_limit = "a: 1\n#" + std::string(reflect::kMaxYamlBytes - 6, 'x');
  ASSERT_EQ(at_limit.size(), reflect::kMaxYamlBytes);
  EXPECT_FALSE(reflect::ParseYaml(at_limit).err);
  EXPECT_EQ(reflect::ParseYaml(at_limit + "\n").err.Text(),
            "document of 262145 bytes is larger than the limit of 262144 bytes");
  EXPECT_FALSE(reflect::ParseYaml(at_limit + "\n", 1 << 20).err);
  EXPECT_EQ(reflect::ParseYaml("a: 1\n", 4).err.Text(), "document of 5 bytes is larger than the limit of 4 bytes");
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

// A text without a document is null; a stream of two is an error at the
// second, whatever the first holds.
TEST(ParseYaml, ATextHoldsAtMostOneDocument) {
  struct Case {
    const char* text;
    const char* error;  // "" none
    bool null;
  };
  const Case cases[] = {
      {"", "", true},
      {"# only a comment\n\n", "", true},
      {"---\n", "", true},
      {"---\na: 1\n", "", false},
      {"%YAML 1.2\n---\na: 1\n...\n", "", false},
      {"a: 1\n...\n", "", false},
      {"a: 1\n---\nb: 2\n", "yaml: line 2: a second document starts here; a namespace holds one", false},
      {"a: 1\n---\n", "yaml: line 2: a second document starts here; a namespace holds one", false},
      {"---\n---\nport: 1\n", "yaml: line 2: a second document starts here; a namespace holds one", false},
      {"a: 1\n...\n# more\n--- b\n", "yaml: line 4: a second document starts here; a namespace holds one", false},
  };
  for (const Case& c : cases) {
    auto [doc, err] = reflect::ParseYaml(c.text);
    EXPECT_EQ(err.Text(), c.error) << c.text;
    if (!err) {
      EXPECT_EQ(doc.IsNull(), c.null) << c.text;
    }
  }
}

// An alias stands for its anchor's node, the latest anchor of that name,
// wherever it is used: a value, a key, an element.
TEST(ParseYaml, AliasesStandForTheirAnchorsNodes) {
  struct Case {
    const char* doc;
    const char* want;  // the same document without aliases; "" for an error
    const char* error = "";
  };
  const Case cases[] = {
      {"a: &x 1\nb: *x\n", "{a: 1, b: 1}"},
      {"a: &x 1\nb: &x two\nc: *x\n", "{a: 1, b: two, c: two}"},
      {"a: &m {k: [1, &t t]}\nb: [*m, *t]\n", "{a: {k: [1, t]}, b: [{k: [1, t]}, t]}"},
      {"a: &k key\n*k : v\n", "{a: key, key: v}"},
      {"a: &n\nb: *n\n", "{a: ~, b: ~}"},
      {"a: &x [*x]\n", "", "yaml: line 1, column 8: alias inside the node of its own anchor"},
      {"a: *x\n", "", "yaml: line 1, column 4: the referenced anchor is not defined"},
      {"a: &k key\nkey: 1\n*k : 2\n", "", "yaml: line 3: key \"key\" already defined at line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto [doc, err] = reflect::ParseYaml(c.doc);
    EXPECT_EQ(err.Text(), c.error);
    if (*c.want == '\0') continue;
    auto [want, want_err] = reflect::ParseYaml(c.want);
    ASSERT_FALSE(want_err) << want_err.Text();
    EXPECT_EQ(doc, want);
  }
}

// A merge key takes the entries of the mappings it names that the mapping
// holding it lacks: its own keys win wherever they stand, and in a list the
// earlier mapping wins.
TEST(ParseYaml, MergeKeysAddTheEntriesTheMappingLacks) {
  const std::string base =
      "base: &base {addr: a:1, db: 1, pool_size: 4}\n"
      "other: &other {db: 2, password: p, pool_size: 8}\n";
  struct Case {
    const char* name;
    std::string doc;
    const char* want;  // the "redis" mapping, as YAML
  };
  const Case cases[] = {
      {"one alias", base + "redis:\n  <<: *base\n  db: 5\n", "{db: 5, addr: a:1, pool_size: 4}"},
      {"own key before the merge", base + "redis:\n  db: 5\n  <<: *base\n", "{db: 5, addr: a:1, pool_size: 4}"},
      {"a list, earlier first", base + "redis:\n  <<: [*other, *base]\n",
       "{db: 2, password: p, pool_size: 8, addr: a:1}"},
      {"a list the other way", base + "redis:\n  <<: [*base, *other]\n  addr: b:2\n",
       "{addr: b:2, db: 1, pool_size: 4, password: p}"},
      {"in flow style", base + "redis: {<<: *base, db: 0}\n", "{db: 0, addr: a:1, pool_size: 4}"},
      {"a mapping written in place", "redis:\n  <<: {addr: c:3, db: 3}\n  db: 4\n", "{db: 4, addr: c:3}"},
      {"a merge inside the merged", base + "mid: &mid {<<: *base, db: 7}\nredis: {<<: *mid}\n",
       "{db: 7, addr: a:1, pool_size: 4}"},
      {"quoted, an ordinary key", base + "redis: {'<<': *base}\n", "{'<<': {addr: a:1, db: 1, pool_size: 4}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [doc, err] = reflect::ParseYaml(c.doc);
    ASSERT_FALSE(err) << err.Text();
    auto [want, want_err] = reflect::ParseYaml(c.want);
    ASSERT_FALSE(want_err) << want_err.Text();
    ASSERT_NE(doc.Find("redis"), nullptr);
    EXPECT_EQ(*doc.Find("redis"), want) << doc.Find("redis")->Describe();
  }

  const Case refused[] = {
      {"a text", "a: &a x\nb: {<<: *a}\n", "yaml: line 2, column 9: a merge key (<<) takes a mapping or a list of mappings"},
      {"a list holding a text", "a: &a {x: 1}\nb:\n  <<: [*a, y]\n",
       "yaml: line 3, column 12: a merge key (<<) takes a mapping or a list of mappings"},
      {"nothing", "b:\n  <<:\n  c: 1\n", "yaml: line 3, column 3: a merge key (<<) takes a mapping or a list of mappings"},
      {"two merge keys", "a: &a {x: 1}\nb:\n  <<: *a\n  <<: *a\n", "yaml: line 4: key \"<<\" already defined at line 3"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reflect::ParseYaml(c.doc).err.Text(), c.want);
  }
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
  EXPECT_TRUE(reflect::ParseJson(R"({"a": 1} trailing)").err);
  auto [first, err] = reflect::ParseFirstJson(R"({"a": 1} trailing)");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_NE(first.Find("a"), nullptr);

  for (const std::string& bad : {std::string(""), std::string("{"), std::string("not json"),
                                std::string(100000, '[') + std::string(100000, ']')}) {
    EXPECT_TRUE(reflect::ParseJson(bad).err) << bad.substr(0, 20);
    EXPECT_TRUE(reflect::ParseFirstJson(bad).err) << bad.substr(0, 20);
  }
}

}  // namespace

namespace {

using testsupport::PeakMemoryKiB;
using testsupport::ResetPeakMemory;

// yaml-cpp takes over a hundred bytes per byte of input before anything of
// ours can act: a text that is too long or too deep must never reach it (200
// KB of "[" through yaml-cpp alone would take some 50 MB), and one at the
// size limit costs a few tens of MB at most.
TEST(ParseYaml, DeepAndLongTextsCostLittleMemory) {
  constexpr long kRefusedKiB = 8 * 1024;
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kReadKiB = 2 * 48 * 1024;  // the sanitizer's red zones and quarantine
#else
  constexpr long kReadKiB = 48 * 1024;
#endif
  std::string flat;  // just below the limit, every key its own
  for (int i = 0; flat.size() < reflect::kMaxYamlBytes - 32; ++i) flat += "key" + std::to_string(i) + ": [1, x]\n";
  std::string deep_block;
  for (int i = 0; deep_block.size() < 200'000; ++i) deep_block += std::string(i % 2000, ' ') + "k:\n";
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_bytes;
    bool parses;
  };
  const Case cases[] = {
      {"4 MB of [", std::string(4'000'000, '['), reflect::kMaxYamlBytes, false},
      {"15.6 MB of [ under a raised limit", std::string(15'600'000, '['), std::size_t{16} << 20, false},
      {"200 KB of [", std::string(200'000, '['), reflect::kMaxYamlBytes, false},
      {"200 KB of {a: ", Repeat("{a: ", 50'000), reflect::kMaxYamlBytes, false},
      {"200 KB of - ", Repeat("- ", 100'000), reflect::kMaxYamlBytes, false},
      {"200 KB of ever deeper keys", deep_block, reflect::kMaxYamlBytes, false},
      {"a flat document at the limit", flat, reflect::kMaxYamlBytes, true},
  };
  static_assert(kRefusedKiB < kReadKiB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetPeakMemory());
    const long before = PeakMemoryKiB();
    auto [doc, err] = reflect::ParseYaml(c.text, c.max_bytes);
    const long grown = PeakMemoryKiB() - before;
    EXPECT_EQ(static_cast<bool>(err), !c.parses) << err.Text();
    EXPECT_LT(grown, c.parses ? kReadKiB : kRefusedKiB) << grown << " KiB";
  }
}

// A scalar under an anchor, aliased fan_out times in a list, that list
// aliased fan_out times in the next, for levels lists: what the aliases make
// grows as fan_out to the power levels, the text only as levels times fan_out.
// Over the budget (4 bytes per byte of the limit) the document is refused at
// the alias that went over, before the values are made.
TEST(ParseYaml, AliasesMakeNoMoreThanTheBudget) {
  auto text = [](std::size_t scalar_bytes, int levels, int fan_out) {
    std::string doc = "s0: &s0 " + std::string(scalar_bytes, 'x') + "\n";
    for (int level = 1; level <= levels; ++level) {
      const std::string name = "s" + std::to_string(level);
      doc += name + ": &" + name + " [";
      for (int i = 0; i < fan_out; ++i) doc += std::string(i ? ", *s" : "*s") + std::to_string(level - 1);
      doc += "]\n";
    }
    return doc + "port: 7\n";
  };
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kMostKiB = 2 * 40 * 1024;  // the sanitizer's red zones and quarantine
#else
  constexpr long kMostKiB = 40 * 1024;
#endif
  struct Case {
    std::size_t scalar_bytes;
    int levels;
    int fan_out;
    std::size_t max_bytes;
    bool read;
  };
  const Case cases[] = {
      {100'000, 4, 10, reflect::kMaxYamlBytes, false},  // 1 GB from 100 KB of text
      {50'000, 4, 10, reflect::kMaxYamlBytes, false},
      {50'000, 1, 10, reflect::kMaxYamlBytes, true},    // 500 KB
      {110'000, 1, 10, reflect::kMaxYamlBytes, false},  // 1.1 MB
      {1'000, 2, 10, reflect::kMaxYamlBytes, true},     // 115 KB
      {1'000, 3, 10, reflect::kMaxYamlBytes, false},    // 1.16 MB
      {1, 8, 8, reflect::kMaxYamlBytes, false},         // 16 million small values
      {1, 3, 8, reflect::kMaxYamlBytes, true},
      {110'000, 1, 10, std::size_t{1} << 20, true},     // a raised limit raises the budget
      {100'000, 2, 10, std::size_t{1} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scalar_bytes << " bytes, " << c.levels << " levels of " << c.fan_out
                                    << ", limit " << c.max_bytes);
    const std::string doc = text(c.scalar_bytes, c.levels, c.fan_out);
    ASSERT_TRUE(ResetPeakMemory());
    const long before = PeakMemoryKiB();
    auto [v, err] = reflect::ParseYaml(doc, c.max_bytes);
    const long grown = PeakMemoryKiB() - before;
    EXPECT_LT(grown, kMostKiB) << grown << " KiB";
    if (c.read) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(*v.Find("port"), Value(std::int64_t{7}));
    } else {
      EXPECT_TRUE(v.IsNull());
      EXPECT_TRUE(err.Text().starts_with("yaml: line ")) << err.Text();
      EXPECT_TRUE(err.Text().ends_with(": aliases expand beyond the budget of " +
                                       std::to_string(reflect::AliasBudget(c.max_bytes)) + " bytes"))
          << err.Text();
    }
  }
  // The place is the outermost alias being read when the budget ran out.
  EXPECT_EQ(reflect::ParseYaml(text(110'000, 1, 10)).err.Text(),
            "yaml: line 2, column 55: aliases expand beyond the budget of 1048576 bytes");
}

}  // namespace
