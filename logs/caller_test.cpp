#include "logs/caller.h"

#include <gtest/gtest.h>

#include <source_location>

namespace logs::detail {
namespace {

struct Case {
  const char* signature;
  const char* name;
};

TEST(CallerNameTest, StripsReturnTypeParametersAndQualifiers) {
  const Case cases[] = {
      {"int main()", "main"},
      {"main()::<lambda()>", "main::<lambda>"},
      {"void kafkaplayuser::Send(std::string_view)", "kafkaplayuser::Send"},
      {"std::pair<int, std::__cxx11::basic_string<char> > ns::F(int, const char*)", "ns::F"},
      {"const char* ns::G()", "ns::G"},
      {"ns::Foo::Foo()", "ns::Foo::Foo"},
      {"void ns::Foo::operator()() const", "ns::Foo::operator()"},
      {"ns::Foo::operator bool() const", "ns::Foo::operator bool"},
      {"bool ns::Foo::operator<(const ns::Foo&) const", "ns::Foo::operator<"},
      {"ns::Foo& ns::Foo::operator<<(int)", "ns::Foo::operator<<"},
      {"static std::vector<std::__cxx11::basic_string<char> > ns::Foo::Tm(T) [with T = int]",
       "ns::Foo::Tm"},
      {"void ns::Box<T>::Put(T) [with T = std::map<int, int>]", "ns::Box<T>::Put"},
      {"ns::F(int, const char*)::<lambda(int)>", "ns::F::<lambda>"},
      {"ns::F(int, const char*)::<lambda(int)>::<lambda()>", "ns::F::<lambda>::<lambda>"},
      {"void ns::F(int, const char*)::Local::g()", "ns::F::Local::g"},
      {"void ns::{anonymous}::Anon()", "ns::{anonymous}::Anon"},
      {"void (anonymous namespace)::Anon()", "(anonymous namespace)::Anon"},
      {"virtual void LoggerTest_Format_Test::TestBody()", "LoggerTest_Format_Test::TestBody"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallerName(c.signature), c.name) << c.signature;
  }
}

namespace here {
struct Probe {
  std::string Member() const { return CallerName(std::source_location::current().function_name()); }
};
std::string Lambda() {
  return [] { return CallerName(std::source_location::current().function_name()); }();
}
}  // namespace here

// What this compiler really writes, not only the samples above.
TEST(CallerNameTest, ReadsThisCompilersSignatures) {
  EXPECT_EQ(here::Probe{}.Member(), "logs::detail::{anonymous}::here::Probe::Member");
  EXPECT_EQ(here::Lambda(), "logs::detail::{anonymous}::here::Lambda::<lambda>");
}

}  // namespace
}  // namespace logs::detail
