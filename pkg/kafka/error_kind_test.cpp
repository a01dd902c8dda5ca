/*
 * Runs CommitFailureReason over a table of codes and checks the reason given for each, including
 * codes whose general reason is folded: a group authorization refusal is "auth" to ErrorReason but
 * "other" for a commit.
 */
#include "pkg/kafka/error_kind.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/kafka/client_stats.h"

namespace kafka {
namespace {

TEST(CommitFailureReason, TellsTheGroupMovingOnFromTheRest) {
  using E = RdKafka::ErrorCode;
  struct Case {
    E code;
    std::string_view reason;
  };
  const Case cases[] = {
      {E::ERR_REBALANCE_IN_PROGRESS, "rebalance"},     {E::ERR_ILLEGAL_GENERATION, "rebalance"},
      {E::ERR_UNKNOWN_MEMBER_ID, "rebalance"},         {E::ERR__ASSIGNMENT_LOST, "rebalance"},
      {E::ERR_NOT_COORDINATOR, "coordinator"},         {E::ERR_COORDINATOR_NOT_AVAILABLE, "coordinator"},
      {E::ERR__TRANSPORT, "transport"},                {E::ERR__ALL_BROKERS_DOWN, "transport"},
      {E::ERR_REQUEST_TIMED_OUT, "timed_out"},         {E::ERR_OFFSET_METADATA_TOO_LARGE, "other"},
      {E::ERR_GROUP_AUTHORIZATION_FAILED, "other"},
  };
  for (const Case& c : cases) {
    const std::string_view got = CommitFailureReason(c.code);
    EXPECT_EQ(got, c.reason) << RdKafka::err2str(c.code);
    // Matching the table is not enough: the reason must also be in kCommitFailureReasons, or the
    // header's promise is broken.
    EXPECT_NE(std::find(kCommitFailureReasons.begin(), kCommitFailureReasons.end(), got), kCommitFailureReasons.end());
  }
}

}  // namespace
}  // namespace kafka
