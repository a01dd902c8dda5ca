/*
 * Builds names from a process id and an atomic counter, so concurrent callers get different ones:
 * "orders-4242-0", then "orders-4242-1".
 */
#include "testing/kafka/group.h"

#include <unistd.h>

#include <atomic>

#include "platform/textfmt/textfmt.h"

namespace testsupport {

std::string NewGroupName(std::string_view name) {
  static std::atomic<int> made{0};
  return textfmt::Sprintf("%s-%d-%d", name, static_cast<int>(::getpid()), made.fetch_add(1));
}

}  // namespace testsupport
