/*
 * Sorts librdkafka's error codes in three ways: into the errors::Kind an error value carries, into
 * a short reason that errors are counted by, and into a narrower set of reasons for failed
 * commits. The commit reasons are drawn from the general ones once the codes of a group that moved
 * on have been picked out. Nothing here keeps state, and the returned views point at string
 * literals, so they stay valid after the call.
 */
#include "pkg/kafka/error_kind.h"

#include <string>

#include "pkg/kafka/client_stats.h"

namespace kafka {

errors::Kind KindOf(RdKafka::ErrorCode code) {
  using E = RdKafka::ErrorCode;
  switch (code) {
    case E::ERR_NO_ERROR:
      return errors::Kind::kNone;
    case E::ERR__TRANSPORT:
    case E::ERR__ALL_BROKERS_DOWN:
    case E::ERR__RESOLVE:
    case E::ERR__WAIT_COORD:
    case E::ERR_BROKER_NOT_AVAILABLE:
    case E::ERR_LEADER_NOT_AVAILABLE:
    case E::ERR_NOT_LEADER_FOR_PARTITION:
    case E::ERR_COORDINATOR_NOT_AVAILABLE:
    case E::ERR_NOT_COORDINATOR:
    case E::ERR_COORDINATOR_LOAD_IN_PROGRESS:
    case E::ERR_NETWORK_EXCEPTION:
      return errors::Kind::kUnavailable;
    case E::ERR__TIMED_OUT:
    case E::ERR__MSG_TIMED_OUT:
    case E::ERR_REQUEST_TIMED_OUT:
      return errors::Kind::kTimeout;
    case E::ERR__DESTROY:
      return errors::Kind::kClosed;
    case E::ERR__INVALID_ARG:
    case E::ERR__INVALID_TYPE:
    case E::ERR__UNKNOWN_GROUP:
    case E::ERR_INVALID_GROUP_ID:
    case E::ERR_TOPIC_EXCEPTION:
      return errors::Kind::kInvalid;
    case E::ERR__UNKNOWN_TOPIC:
    case E::ERR__UNKNOWN_PARTITION:
    case E::ERR_UNKNOWN_TOPIC_OR_PART:
      return errors::Kind::kNotFound;
    case E::ERR__STATE:
      return errors::Kind::kState;
    // The client's own codes are negative, so ERR__AUTHENTICATION, which has no case above, ends
    // as kFailed, while ERR_TOPIC_AUTHORIZATION_FAILED, a broker's answer, ends as kReply.
    default:
      // Positive codes are errors the broker answered with.
      return code > 0 ? errors::Kind::kReply : errors::Kind::kFailed;
  }
}

std::string_view ErrorReason(RdKafka::ErrorCode code, bool fatal) {
  using E = RdKafka::ErrorCode;
  // The flag outranks the code: ERR__TRANSPORT with fatal set is counted as "fatal", not as
  // "transport".
  if (fatal) return "fatal";
  switch (code) {
    case E::ERR__TRANSPORT:
    case E::ERR_NETWORK_EXCEPTION:
      return "transport";
    case E::ERR__ALL_BROKERS_DOWN:
      return "all_brokers_down";
    case E::ERR__RESOLVE:
      return "resolve";
    case E::ERR__TIMED_OUT:
    case E::ERR__MSG_TIMED_OUT:
    case E::ERR_REQUEST_TIMED_OUT:
      return "timed_out";
    case E::ERR__WAIT_COORD:
    case E::ERR_COORDINATOR_NOT_AVAILABLE:
    case E::ERR_NOT_COORDINATOR:
    case E::ERR_COORDINATOR_LOAD_IN_PROGRESS:
      return "coordinator";
    case E::ERR_BROKER_NOT_AVAILABLE:
    case E::ERR_LEADER_NOT_AVAILABLE:
    case E::ERR_NOT_LEADER_FOR_PARTITION:
      return "leader";
    case E::ERR__AUTHENTICATION:
    case E::ERR__SSL:
    case E::ERR_SASL_AUTHENTICATION_FAILED:
    case E::ERR_TOPIC_AUTHORIZATION_FAILED:
    case E::ERR_GROUP_AUTHORIZATION_FAILED:
    case E::ERR_CLUSTER_AUTHORIZATION_FAILED:
      return "auth";
    case E::ERR__UNKNOWN_TOPIC:
    case E::ERR__UNKNOWN_PARTITION:
    case E::ERR_UNKNOWN_TOPIC_OR_PART:
      return "unknown_topic";
    case E::ERR__FATAL:
      return "fatal";
    default:
      return "other";
  }
}

std::string_view CommitFailureReason(RdKafka::ErrorCode code) {
  using E = RdKafka::ErrorCode;
  // These codes must be taken out first: ErrorReason has no case for them and would answer
  // "other".
  switch (code) {
    case E::ERR_REBALANCE_IN_PROGRESS:
    case E::ERR_ILLEGAL_GENERATION:
    case E::ERR_UNKNOWN_MEMBER_ID:
    case E::ERR_FENCED_INSTANCE_ID:
    case E::ERR__ASSIGNMENT_LOST:
      return "rebalance";
    default:
      break;
  }
  // The general reason is folded into the smaller commit set: ERR__ALL_BROKERS_DOWN becomes
  // "transport", while "auth", "leader" or "resolve" falls through to "other".
  const std::string_view reason = ErrorReason(code);
  if (reason == "all_brokers_down") return "transport";
  if (reason == "coordinator" || reason == "transport" || reason == "timed_out") return reason;
  return "other";
}

errors::Error FromCode(RdKafka::ErrorCode code, std::string_view text) {
  // Success wins over any text passed along, so a caller can test the result directly, as in if
  // (auto err = FromCode(...)).
  if (code == RdKafka::ErrorCode::ERR_NO_ERROR) return {};
  return errors::Error(KindOf(code), text.empty() ? RdKafka::err2str(code) : std::string(text));
}

}  // namespace kafka
