// This host's address for the "ip" query parameter.
#pragma once

#include <optional>
#include <string>

struct sockaddr;

namespace confcenter {

// The first interface address (one with a mask) that is not loopback and
// has an IPv4 form, in dotted decimal; empty when there is none or the
// interfaces cannot be listed.
std::string getLocalIP();

// The IPv4 form of one interface address, or nothing when the address has
// no mask, is a loopback address or has no IPv4 form (IPv4-mapped IPv6
// addresses count as IPv4).
std::optional<std::string> toIP4(const sockaddr* addr, const sockaddr* netmask);

}  // namespace confcenter
