/*
 * Walks the host's interface list in the order the system gives it and returns the first entry
 * that toIP4 accepts, or an empty string.
 */
#include "confcenter/local_ip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/handles/handle.h"

namespace confcenter {

std::optional<std::string> toIP4(const sockaddr* addr, const sockaddr* netmask) {
  if (addr == nullptr || netmask == nullptr) return std::nullopt;
  in_addr v4{};
  if (addr->sa_family == AF_INET) {
    v4 = reinterpret_cast<const sockaddr_in*>(addr)->sin_addr;
  } else if (addr->sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return std::nullopt;  // ::1 included
    std::memcpy(&v4, &v6.s6_addr[12], 4);
  } else {
    return std::nullopt;
  }
  if ((ntohl(v4.s_addr) >> 24) == 127) return std::nullopt;  // loopback
  char text[INET_ADDRSTRLEN] = {0};
  if (inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

std::string getLocalIP() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return "";
  const handles::Handle<ifaddrs, freeifaddrs> list(raw);
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    if (auto ip = toIP4(it->ifa_addr, it->ifa_netmask)) return *ip;
  }
  return "";
}

}  // namespace confcenter
