// The one translation of OpenSSL failures into text.
#pragma once

#include <string>

struct ssl_st;

namespace redis {

// The reason of the most recent OpenSSL error of this thread ("certificate
// verify failed", "tlsv13 alert certificate required" ...), or "unknown
// error"; with ssl given and a failed verification, the verification's own
// reason after a colon ("certificate has expired", "hostname mismatch").
// Empties the thread's error queue.
std::string TakeTlsReason(const ssl_st* ssl = nullptr);

}  // namespace redis
