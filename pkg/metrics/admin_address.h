// The admin listener's address, checked strictly before civetweb sees it:
// civetweb reads a dotted quad with each octet modulo 256 and folds a failed
// bind into one vague line. Internal to the package.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"

namespace metrics {

// "a.b.c.d:port" for address (already accepted by CheckAddress): a host of
// digits and dots as it is, a name resolved to its first IPv4 address.
// kUnavailable when the resolver cannot answer for now, kFailed when it
// knows no such name: "cannot resolve <host>: <reason>".
errors::Result<std::string> ResolveListenAddress(std::string_view address);

// Binds and releases a socket on listen ("a.b.c.d:port") with the options
// civetweb uses, so that a failure says why: "address in use", "cannot
// assign requested address" (not an address of this host), "permission
// denied" (a port below 1024), else the system's text.
errors::Error TryBind(const std::string& listen);

}  // namespace metrics
