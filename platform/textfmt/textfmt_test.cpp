#include "platform/textfmt/textfmt.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Inner {
  std::string Dir;
  std::string File;
  std::int64_t Level = 0;
  bool SaveFile = false;
  // The table sets the printed order and the names that %+v shows.
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("Dir", &Inner::Dir),
        reflect::MakeField("File", &Inner::File),
        reflect::MakeField("Level", &Inner::Level),
        reflect::MakeField("SaveFile", &Inner::SaveFile),
    };
  }
};

// The secret stands between two ordinary fields, so the test also sees that masking leaves its
// neighbours and the blanks around it alone.
struct WithSecret {
  std::string User;
  std::string Password;
  std::vector<std::string> Brokers;
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("User", &WithSecret::User),
        reflect::MakeSecretField("Password", &WithSecret::Password),
        reflect::MakeField("Brokers", &WithSecret::Brokers),
    };
  }
};

struct WithOptional {
  std::vector<std::string> Seeds;
  std::string Addr;
  std::vector<std::string> Tail;
  std::optional<bool> On = {};
  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("Seeds", &WithOptional::Seeds, {{"fmt", "omitempty"}}),
        reflect::MakeField("Addr", &WithOptional::Addr),
        reflect::MakeField("Tail", &WithOptional::Tail, {{"fmt", "omitempty"}}),
        reflect::MakeField("On", &WithOptional::On, {{"fmt", "omitempty"}}),
    };
  }
};

// Has neither a field table nor a TextFormat overload, so formatting falls through to String().
struct Named {
  std::string String() const { return "named!"; }
};

TEST(Sprintf, VerbsFlagsAndWidths) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {textfmt::Sprintf("%v|%d|%s", 42, -7, "x"), "42|-7|x"},
      {textfmt::Sprintf("%04d-%02d-%02d", 2020, 11, 5), "2020-11-05"},
      {textfmt::Sprintf("%-26s|", "2020/11/05 19:05:55"), "2020/11/05 19:05:55       |"},
      {textfmt::Sprintf("%5s|%-5s|", "ab", "ab"), "   ab|ab   |"},
      {textfmt::Sprintf("%05d|%-5d|%+d", -42, 7, 7), "-0042|7    |+7"},
      {textfmt::Sprintf("%v", true), "true"},
      {textfmt::Sprintf("%q", std::string("a\"b\n")), "\"a\\\"b\\n\""},
      {textfmt::Sprintf("%.2s|%.3d", "hello", 7), "he|007"},
      {textfmt::Sprintf("100%%"), "100%"},
      {textfmt::Sprintf("%3s|", "中文"), " 中文|"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, Floats) {
  // 123456 and 1e6, like 0.0001 and 0.00001, lie on either side of the two points where %v changes
  // to exponent form.
  const std::pair<std::string, std::string> cases[] = {
      {textfmt::Sprintf("%v", 1.5), "1.5"},
      {textfmt::Sprintf("%v", 1e6), "1e+06"},
      {textfmt::Sprintf("%v", 123456.0), "123456"},
      {textfmt::Sprintf("%v", 0.0001), "0.0001"},
      {textfmt::Sprintf("%v", 0.00001), "1e-05"},
      {textfmt::Sprintf("%v", 0.0), "0"},
      {textfmt::Sprintf("%.2f|%f", 3.14159, 2.0), "3.14|2.000000"},
      {textfmt::Sprintf("%8.3f|", -1.5), "  -1.500|"},
      {textfmt::Sprintf("%v", -2.25), "-2.25"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Sprintf, MismatchesAreShownInline) {
  EXPECT_EQ(textfmt::Sprintf("%d", "abc"), "%!d(string=abc)");
  EXPECT_EQ(textfmt::Sprintf("%s", 5), "%!s(int=5)");
  // A missing argument does not disturb the output before it.
  EXPECT_EQ(textfmt::Sprintf("%d %d", 1), "1 %!d(MISSING)");
  EXPECT_EQ(textfmt::Sprintf("%d", 1, "x", 2), "1%!(EXTRA string=x, int=2)");
  EXPECT_EQ(textfmt::Sprintf("end%"), "end%!(NOVERB)");
}

TEST(Sprintf, ContainersRecordsAndPointers) {
  const std::map<std::uint32_t, std::int64_t> mount{{3, 30}, {1, 10}};
  EXPECT_EQ(textfmt::Sprintf("%v", mount), "map[1:10 3:30]");
  EXPECT_EQ(textfmt::Sprintf("%v", std::map<std::uint32_t, std::int64_t>{}), "map[]");
  const std::unordered_map<std::string, int> um{{"b", 2}, {"a", 1}};
  EXPECT_EQ(textfmt::Sprintf("%v", um), "map[a:1 b:2]");
  EXPECT_EQ(textfmt::Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]");

  auto log = std::make_shared<const Inner>(Inner{"../log", "logs", 2, false});
  EXPECT_EQ(textfmt::Sprintf(" Log:{%+v}", log), " Log:{&{Dir:../log File:logs Level:2 SaveFile:false}}");
  EXPECT_EQ(textfmt::Sprintf("%v", *log), "{../log logs 2 false}");
  EXPECT_EQ(textfmt::Sprintf("%+v", std::shared_ptr<const Inner>()), "<nil>");

  const WithSecret s{"root", "hunter2", {"k1:9092", "k2:9092"}};
  const std::string shown = textfmt::Sprintf("%+v", &s);
  EXPECT_EQ(shown, "&{User:root Password:****** Brokers:[k1:9092 k2:9092]}");
  EXPECT_EQ(shown.find("hunter2"), std::string::npos);
  EXPECT_EQ(textfmt::Sprintf("%+v", WithSecret{"u", "", {}}), "{User:u Password: Brokers:[]}");

  // Fields tagged omitempty are left out while empty, wherever they stand.
  EXPECT_EQ(textfmt::Sprintf("%+v", WithOptional{{}, "a:1", {}}), "{Addr:a:1}");
  EXPECT_EQ(textfmt::Sprintf("%v", WithOptional{{}, "", {}}), "{}");
  EXPECT_EQ(textfmt::Sprintf("%+v", WithOptional{{"s:1", "s:2"}, "", {"t"}}), "{Seeds:[s:1 s:2] Addr: Tail:[t]}");
  // An optional is left out only while it holds nothing: a flag set false is shown.
  EXPECT_EQ(textfmt::Sprintf("%+v", WithOptional{{}, "a:1", {}, false}), "{Addr:a:1 On:false}");
  EXPECT_EQ(textfmt::Sprintf("%v", WithOptional{{}, "", {}, true}), "{ true}");
}

TEST(Sprintf, ErrorsStringersAndDurations) {
  EXPECT_EQ(textfmt::Sprintf("%v|%s", errors::New("boom"), errors::Error()), "boom|<nil>");
  EXPECT_EQ(textfmt::Sprintf("%v", Named{}), "named!");
  // Different units are converted to nanoseconds first, so 1500 ms becomes 1.5s and 90 s passes
  // into minutes.
  EXPECT_EQ(textfmt::Sprintf("%v %v %v", std::chrono::milliseconds(250), std::chrono::seconds(90),
                             std::chrono::milliseconds(1500)),
            "250ms 1m30s 1.5s");
  EXPECT_EQ(textfmt::Sprintf("%v", std::nullptr_t{}), "<nil>");
}

TEST(Sprint, BlanksOnlyBetweenNonTexts) {
  EXPECT_EQ(textfmt::Sprint("a", "b"), "ab");
  EXPECT_EQ(textfmt::Sprint(1, 2), "1 2");
  // Only 1 and 2 are neighbours without a text between or beside them, so there is a single blank.
  EXPECT_EQ(textfmt::Sprint("a", 1, 2, "b"), "a1 2b");
  // No arguments make an array of size zero, which must still compile and give an empty text.
  EXPECT_EQ(textfmt::Sprint(), "");
}

}  // namespace
