#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/texttemplate/template.h"

namespace {

struct Owner {
  std::string Name;
  static constexpr auto Fields() {
    return std::tuple{reflect::MakeField("Name", &Owner::Name)};
  }
};

struct Page {
  std::string Title;
  int Count = 0;
  bool Open = false;
  std::vector<std::string> Tags;
  Owner Boss;
  std::optional<int> Limit;
  static constexpr auto Fields() {
    return std::tuple{reflect::MakeField("Title", &Page::Title),
                      reflect::MakeField("Count", &Page::Count),
                      reflect::MakeField("Open", &Page::Open),
                      reflect::MakeField("Tags", &Page::Tags),
                      reflect::MakeField("Boss", &Page::Boss),
                      reflect::MakeField("Limit", &Page::Limit)};
  }
};

Page SamplePage() {
  return Page{.Title = "a <b> & \"c\"",
              .Count = 42,
              .Open = true,
              .Tags = {"x", "y"},
              .Boss = {.Name = "圈主"},
              .Limit = std::nullopt};
}

// Counts the elements of a list: shows which value the function was given.
errors::Result<std::string> Count(const texttemplate::Value& v) {
  if (v.is_array()) return {std::to_string(v.size()), {}};
  return {"", errors::Error(errors::Kind::kInvalid, "not a list")};
}

texttemplate::Template Parsed(std::string_view text) {
  texttemplate::Template t("page");
  t.Funcs({{"count", Count}});
  auto err = t.Parse(text);
  EXPECT_FALSE(err) << err.Text();
  return t;
}

struct ExecCase {
  const char* text;
  const char* want;
};

TEST(TemplateExecute, FillsActionsFromRecordFields) {
  const ExecCase cases[] = {
      {"no actions at all", "no actions at all"},
      {"", ""},
      {"title: {{.Title}}", "title: a <b> & \"c\""},  // inserted without escaping
      {"{{.Count}}/{{.Open}}", "42/true"},
      {"{{ .Boss.Name }}", "圈主"},
      {"{{.Tags}}", "[x y]"},
      {"{{.Limit}}", "<nil>"},
      {"{{.}}", "{a <b> & \"c\" 42 true [x y] {圈主} <nil>}"},  // a record shows its values in field order
      {"[{{ count .Tags }}]", "[2]"},
      {"{\n  \"schemes\": {{ count\n .Tags }},\n  \"x\": {\"y\": 1}}\n}", "{\n  \"schemes\": 2,\n  \"x\": {\"y\": 1}}\n}"},
      {"{{.Title}}{{.Title}}", "a <b> & \"c\"a <b> & \"c\""},
      {"single { braces } and }} stay", "single { braces } and }} stay"},
  };
  for (const auto& c : cases) {
    auto t = Parsed(c.text);
    auto [out, err] = t.Execute(SamplePage());
    EXPECT_FALSE(err) << c.text << ": " << err.Text();
    EXPECT_EQ(out, c.want) << c.text;
  }
}

TEST(TemplateExecute, DotIsTheDataItself) {
  auto t = Parsed("<{{.}}>");
  auto [out, err] = t.Execute(texttemplate::Value("plain"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(out, "<plain>");
}

struct ErrorCase {
  const char* text;
  const char* want;  // part of the error text
};

TEST(TemplateParse, RejectsBadActions) {
  const ErrorCase cases[] = {
      {"a {{.Title", "template: page:1: unclosed action"},
      {"line\nline\n{{.Title}} {{ .Count ", "template: page:3: unclosed action"},
      {"{{ marshal .Tags }}", "function \"marshal\" not defined"},
      {"{{}}", "missing value for command"},
      {"{{   }}", "missing value for command"},
      {"{{ count }}", "wrong number of args for count: want 1 got 0"},
      {"{{ count .Tags .Title }}", "wrong number of args for count: want 1 got 2"},
      {"{{.Title .Count}}", "can't give argument to non-function .Title"},
      {"{{ \"text\" }}", "unexpected \"\\\"text\\\"\" in command"},
      {"{{.Boss..Name}}", "unexpected \".Boss..Name\" in operand"},
      {"{{.Title.}}", "unexpected \".Title.\" in operand"},
      {"{{ count Tags }}", "unexpected \"Tags\" in operand"},
      {"{{- .Title }}", "unexpected \"-\" in command"},
  };
  for (const auto& c : cases) {
    texttemplate::Template t("page");
    t.Funcs({{"count", Count}});
    auto err = t.Parse(c.text);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid) << c.text;
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << c.text << ": " << err.Text();

    // A template that failed to parse cannot be executed.
    auto [out, exec_err] = t.Execute(SamplePage());
    EXPECT_TRUE(exec_err) << c.text;
    EXPECT_EQ(exec_err.kind(), errors::Kind::kState);
    EXPECT_EQ(out, "");
  }
}

TEST(TemplateExecute, ReportsWhatTheDataCannotGive) {
  const ErrorCase cases[] = {
      {"ok {{.Missing}}", "template: page:1:4: executing \"page\" at <{{.Missing}}>: can't evaluate field Missing in type record"},
      {"{{.Title.Length}}", "can't evaluate field Length in type string"},
      {"{{.Limit.Value}}", "nil pointer evaluating field Value"},
      {"\n{{ count .Title }}", "template: page:2:1: executing \"page\" at <{{ count .Title }}>: error calling count: not a list"},
  };
  for (const auto& c : cases) {
    auto t = Parsed(c.text);
    auto [out, err] = t.Execute(SamplePage());
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid) << c.text;
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << c.text << ": " << err.Text();
    EXPECT_EQ(out, "") << c.text;
  }
}

TEST(TemplateParse, ExecuteBeforeParseIsAStateError) {
  texttemplate::Template t("empty");
  auto [out, err] = t.Execute(SamplePage());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kState);
  EXPECT_EQ(err.Text(), "template: empty: \"empty\" is an incomplete or empty template");
}

TEST(TemplateParse, ReparseReplacesTheEarlierText) {
  auto t = Parsed("first {{.Title}}");
  ASSERT_FALSE(t.Parse("second {{.Count}}"));
  auto [out, err] = t.Execute(SamplePage());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(out, "second 42");
}

TEST(TemplateValue, RecordKeepsFieldOrderAndKinds) {
  using texttemplate::Field;
  using texttemplate::KindName;
  const texttemplate::Value v = texttemplate::ToValue(SamplePage());
  ASSERT_TRUE(v.is_object());
  std::vector<std::string> names;
  for (const auto& member : v.items()) names.push_back(member.key());
  EXPECT_EQ(names, (std::vector<std::string>{"Title", "Count", "Open", "Tags", "Boss", "Limit"}));
  EXPECT_EQ(KindName(*Field(v, "Count")), "int");
  EXPECT_EQ(KindName(*Field(v, "Tags")), "list");
  EXPECT_EQ(KindName(*Field(v, "Boss")), "record");
  EXPECT_TRUE(Field(v, "Limit")->is_null());
  EXPECT_EQ(Field(v, "Nope"), nullptr);
  EXPECT_EQ(texttemplate::ToValue(std::vector<std::string>{}).size(), 0u);
  EXPECT_TRUE(texttemplate::ToValue(std::vector<std::string>{}).is_array());
}

}  // namespace
