/*
 * Checks CallerName in two ways. A table feeds it fixed signature strings, so spellings from more
 * than one compiler are tested whichever compiler builds the test. A second test passes in what
 * std::source_location reports inside a real member function and a real lambda, which catches a
 * compiler whose spelling the table lacks.
 */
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
  // Two rows worth tracing: in "ns::F(int)::Local::g()::<lambda()>" the "::" after each parameter
  // list keeps the scan going, giving "ns::F" and then "::Local::g", and the lambda adds nothing.
  // In "ns::C::M() const::<lambda()>" a blank follows the list, so the scan stops there and the
  // rest is dropped.
  const Case cases[] = {
      {"int main()", "main"},
      {"main()::<lambda()>", "main"},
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
      {"ns::F(int, const char*)::<lambda(int)>", "ns::F"},
      {"ns::F(int, const char*)::<lambda(int)>::<lambda()>", "ns::F"},
      {"ns::F(auto:1)::<lambda(auto:2)> [with auto:2 = int; auto:1 = int]", "ns::F"},
      {"ns::C::M() const::<lambda()>", "ns::C::M"},
      {"void ns::F(int, const char*)::Local::g()", "ns::F::Local::g"},
      {"ns::F(int)::Local::g()::<lambda()>", "ns::F::Local::g"},
      // A lambda outside any function, such as a namespace-scope initializer.
      {"ns::<lambda(int)>", "ns::<lambda>"},
      {"ns::<lambda(int)>::<lambda()>", "ns::<lambda>"},
      {"void ns::{anonymous}::Anon()", "ns::Anon"},
      {"void {anonymous}::Anon()", "Anon"},
      {"ns::{anonymous}::T ns::{anonymous}::Anon()", "ns::Anon"},
      {"ns::{anonymous}::Anon(int)::<lambda()>", "ns::Anon"},
      {"void ns::{anonymous}::Box<T>::Put(T) [with T = ns::{anonymous}::X]", "ns::Box<T>::Put"},
      {"void (anonymous namespace)::Anon()", "Anon"},
      {"void ns::(anonymous namespace)::Anon()", "ns::Anon"},
      {"virtual void LoggerTest_Format_Test::TestBody()", "LoggerTest_Format_Test::TestBody"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The signature is streamed so that a failure names its row; EXPECT lets the remaining rows
    // run.
    EXPECT_EQ(CallerName(c.signature), c.name) << c.signature;
  }
}

namespace here {
struct Probe {
  std::string Member() const { return CallerName(std::source_location::current().function_name()); }
};
// The location is taken inside the lambda's body, so the signature is the lambda's own and must be
// reduced to the enclosing function.
std::string Lambda() {
  return [] { return CallerName(std::source_location::current().function_name()); }();
}
}  // namespace here

// What this compiler really writes, not only the samples above.
TEST(CallerNameTest, ReadsThisCompilersSignatures) {
  // The unnamed namespace around here must be missing from the result.
  EXPECT_EQ(here::Probe{}.Member(), "logs::detail::here::Probe::Member");
  EXPECT_EQ(here::Lambda(), "logs::detail::here::Lambda");
}

}  // namespace
}  // namespace logs::detail
