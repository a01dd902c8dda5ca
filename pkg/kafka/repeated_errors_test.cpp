/*
 * Walks one RepeatedErrors through a fixed sequence of reasons and resets, checking each answer in
 * turn.
 */
#include "pkg/kafka/repeated_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kafka {
namespace {

TEST(RepeatedErrors, TheFirstOfARunIsToldAgainOnlyAfterTheClientWorked) {
  struct Step {
    std::string reason;  // "" = the client worked
    bool told;
  };
  // The "auth" after "fatal" is still untold: another reason in between resets nothing, only
  // Worked does.
  const std::vector<Step> steps = {
      {"auth", true}, {"auth", false}, {"fatal", true}, {"auth", false}, {"", false}, {"auth", true},
  };
  RepeatedErrors errors;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].reason.empty()) {
      errors.Worked();
      continue;
    }
    EXPECT_EQ(errors.Tell(steps[i].reason), steps[i].told);
  }
}

}  // namespace
}  // namespace kafka
