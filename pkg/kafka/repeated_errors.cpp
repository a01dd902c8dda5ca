/*
 * Remembers told reasons in a set, so a repeat answers false.
 */
#include "pkg/kafka/repeated_errors.h"

namespace kafka {

bool RepeatedErrors::Tell(std::string_view reason) {
  if (told_.find(reason) != told_.end()) return false;
  told_.emplace(reason);
  return true;
}

}  // namespace kafka
