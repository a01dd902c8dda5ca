/*
 * Checks the registry's rules through its public functions: the first source of a name stays, bad
 * registrations are refused, an unknown name is not found, and registrations from several threads
 * are all kept. FixedDoc serves as the source and gives back the text it was made with, which
 * tells one source from another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/apidoc/apidoc.h"
#include "platform/textfmt/textfmt.h"

namespace {

class FixedDoc final : public apidoc::Swagger {
 public:
  explicit FixedDoc(std::string text) : text_(std::move(text)) {}
  std::string ReadDoc() const override { return text_; }

 private:
  std::string text_;
};

// The registry is process-wide and keeps what it was given: every run of a
// test (--gtest_repeat) uses names of its own.
std::string Fresh(std::string_view name) {
  // One counter serves all prefixes: in a new process, Fresh("first") and then Fresh("t") give
  // "first-1" and "t-2".
  static std::atomic<int> runs{0};
  return textfmt::Sprintf("%s-%d", name, ++runs);
}

TEST(Registry, KeepsTheFirstSourceOfAName) {
  const std::string first = Fresh("first");
  ASSERT_FALSE(apidoc::Register(first, std::make_shared<FixedDoc>("one")));

  auto err = apidoc::Register(first, std::make_shared<FixedDoc>("two"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kState);
  EXPECT_EQ(err.Text(), "apidoc: register called twice for \"" + first + "\"");

  auto source = apidoc::Lookup(first);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->ReadDoc(), "one");
  auto [doc, read_err] = apidoc::ReadDoc(first);
  EXPECT_FALSE(read_err);
  EXPECT_EQ(doc, "one");
}

TEST(Registry, RejectsAnEmptyNameOrSource) {
  auto no_name = apidoc::Register("", std::make_shared<FixedDoc>("x"));
  EXPECT_EQ(no_name.kind(), errors::Kind::kInvalid);
  // A refused registration keeps nothing, so this fixed name can be used again in a repeated run.
  auto no_source = apidoc::Register("nothing", nullptr);
  EXPECT_EQ(no_source.kind(), errors::Kind::kInvalid);
  EXPECT_EQ(apidoc::Lookup("nothing"), nullptr);
}

TEST(Registry, UnknownNameIsNotFound) {
  EXPECT_EQ(apidoc::Lookup("never-registered"), nullptr);
  auto [doc, err] = apidoc::ReadDoc("never-registered");
  EXPECT_EQ(err.kind(), errors::Kind::kNotFound);
  EXPECT_EQ(doc, "");
}

TEST(Registry, RegistersFromSeveralThreads) {
  constexpr int kThreads = 8;
  constexpr int kEach = 50;
  const std::string prefix = Fresh("t");
  // Other tests leave names behind, so the count is judged by its growth: 8 * 50 = 400.
  const auto names_before = apidoc::Names().size();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; prefix can be a reference, as the threads
    // are joined before it goes away.
    threads.emplace_back([t, &prefix] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = textfmt::Sprintf("%s.%d-%d", prefix, t, i);
        EXPECT_FALSE(apidoc::Register(name, std::make_shared<FixedDoc>(name)));
        EXPECT_NE(apidoc::Lookup(name), nullptr);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    const std::string name = textfmt::Sprintf("%s.%d-%d", prefix, t, kEach - 1);
    EXPECT_EQ(apidoc::ReadDoc(name).value, name);
  }
  const auto names = apidoc::Names();
  EXPECT_EQ(names.size(), names_before + static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

}  // namespace
