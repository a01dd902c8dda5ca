/*
 * Checks the address filter with hand-built socket addresses, so the table does not depend on the
 * machine, and then checks the live lookup by form alone. V4 and V6 turn text into address
 * structures, and Sa passes them on as the generic pointer that toIP4 takes.
 */
#include "confcenter/local_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

sockaddr_in V4(const char* text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}
sockaddr_in6 V6(const char* text) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}
// Returns a pointer into its argument, so the argument must be a named object that outlives the
// use, as those in the table below do.
const sockaddr* Sa(const auto& a) { return reinterpret_cast<const sockaddr*>(&a); }

TEST(ToIP4, TakesNonLoopbackAddressesWithAnIPv4Form) {
  const auto mask4 = V4("255.255.255.0");
  const auto mask6 = V6("ffff:ffff:ffff:ffff::");
  struct Case {
    const char* name;
    const sockaddr* addr;
    const sockaddr* mask;
    std::optional<std::string> want;
  };
  const auto private4 = V4("10.1.2.3");
  const auto loop4 = V4("127.0.0.1");
  const auto loop4b = V4("127.8.9.10");
  const auto loop6 = V6("::1");
  const auto global6 = V6("2001:db8::1");
  const auto mapped = V6("::ffff:192.168.0.7");
  const auto mapped_loop = V6("::ffff:127.0.0.1");
  sockaddr link{};
  // A family that is neither IPv4 nor IPv6, to reach the last branch of toIP4's family check.
  link.sa_family = AF_PACKET;
  const Case cases[] = {
      {"IPv4", Sa(private4), Sa(mask4), "10.1.2.3"},
      {"IPv4 without a mask", Sa(private4), nullptr, std::nullopt},
      {"loopback", Sa(loop4), Sa(mask4), std::nullopt},
      {"loopback range", Sa(loop4b), Sa(mask4), std::nullopt},
      {"IPv6 loopback", Sa(loop6), Sa(mask6), std::nullopt},
      {"IPv6 only", Sa(global6), Sa(mask6), std::nullopt},
      {"IPv4-mapped", Sa(mapped), Sa(mask6), "192.168.0.7"},
      {"IPv4-mapped loopback", Sa(mapped_loop), Sa(mask6), std::nullopt},
      {"link layer", &link, &link, std::nullopt},
      {"no address", nullptr, Sa(mask4), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(confcenter::toIP4(c.addr, c.mask), c.want) << c.name;
}

TEST(GetLocalIP, IsEmptyOrADottedQuad) {
  const std::string ip = confcenter::getLocalIP();
  if (ip.empty()) GTEST_SKIP() << "this host has only loopback or IPv6 addresses";
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
  // With start 0, rfind can match only at the beginning, so a result of 0 would mean a loopback
  // address.
  EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
}

}  // namespace
