#include "internal/handler/kafkaplayuser/togetherPlay.h"

#include <optional>
#include <span>
#include <vector>

#include "internal/handler/kafkaplayuser/decode.h"
#include "internal/handler/kafkaplayuser/message.h"
#include "logs/logs.h"
#include "pkg/metrics/metrics.h"
#include "pkg/redis/reason.h"
#include "pkg/redis/redis.h"
#include "pkg/redis/session.h"
#include "platform/concurrent/stop.h"
#include "platform/textfmt/clip.h"

namespace kafkaplayuser {
namespace {

// Every reason a failure is counted by, and dropped_reply, fit the counter's labels.
static_assert(redis::kReasons.size() + 1 <= metrics::kMaxRedisErrorReasons);

// The commands of one message in order: for each user, ZADD of the other
// users (left out when there are none), then EXPIRE (left out after a ZADD
// that was dropped).
class MessageCommands {
 public:
  MessageCommands(std::span<const std::string_view> users, std::string_view score)
      : users_(users), score_(score) {
    args_.reserve(2 + 2 * users.size());
  }

  // Moves to the next command; false after the last.
  bool Next() {
    if (expire_next_) {
      expire_next_ = false;
      ++user_;
      args_.assign({"EXPIRE", key_, kTTLSeconds});
      return true;
    }
    if (user_ == users_.size()) return false;
    const std::string_view u = users_[user_];
    key_.assign(kKeyPrefix).append(u);
    args_.assign({"ZADD", key_});
    for (std::string_view v : users_) {
      if (v == u) continue;
      args_.push_back(score_);
      args_.push_back(v);
    }
    expire_next_ = true;
    return args_.size() > 2 || Next();
  }

  // After a ZADD was dropped: its user's EXPIRE is not sent, so that a key
  // the worker could not write (another type) keeps its own time to live.
  void SkipExpire() {
    if (!expire_next_) return;
    expire_next_ = false;
    ++user_;
  }

  // The command's arguments, valid until the next call of Next.
  std::span<const std::string_view> Args() const { return args_; }

 private:
  const std::span<const std::string_view> users_;
  const std::string_view score_;
  std::size_t user_ = 0;
  bool expire_next_ = false;
  std::string key_;
  std::vector<std::string_view> args_;
};

// A reply, a dropped error reply included, is answered; every other
// failure is waited out, and ends the session so that the next try takes
// the client in force then (a reload may have replaced it).
errors::Error Do(std::optional<redis::Session>& session, std::span<const std::string_view> args,
                 metrics::Registry* counts) {
  if (!session) {
    auto client = redis::Client();
    if (!client) return errors::Error(errors::Kind::kUnavailable, "redis: no client yet");
    session.emplace(std::move(client));
  }
  metrics::RedisCommandTimer timer(counts);
  errors::Error err = session->Do(args).err;
  const bool answered = !err || redis::Dropped(err);
  timer.Stop(answered ? metrics::RedisResult::kAnswered : metrics::RedisResult::kFailed);
  if (!answered) session.reset();
  return err;
}

}  // namespace

// Every outcome of a message is decided, and logged, here.
errors::Result<bool> Send(Recorder& recorder, std::string_view value, std::stop_token stop,
                                                  std::int64_t timestamp_ms) {
  const Options& options = recorder.options_;
  metrics::Registry* const counts = recorder.counts_;
  OutageState& outage = recorder.outage_;
  logs::Debugf(kEchoLine, textfmt::Clipped{value});
  auto [info, err] = DecodeUserInfo(value);
  if (err) {
    logs::Errorf(kBadJSONLine, textfmt::Clipped{value}, textfmt::Clipped{err.Text()});
    Count(counts, metrics::MessageResult::kBadJSON);
    return {true, errors::Error{}};
  }
  const std::string_view trimmed = TrimCommas(info.PlayUsers);
  if (trimmed.empty()) {
    logs::Errorf(kNoUsersLine, textfmt::Clipped{value});
    Count(counts, metrics::MessageResult::kNoUsers);
    return {true, errors::Error{}};
  }
  if (const std::size_t count = CountUsers(trimmed); count > options.max_users) {
    logs::Errorf(kTooManyUsersLine, textfmt::ClipHead(value, kLoggedValueBytes), count, options.max_users);
    Count(counts, metrics::MessageResult::kTooManyUsers);
    return {true, errors::Error{}};
  }

  const std::vector<std::string_view> users = SplitCommas(trimmed);
  const std::string score = ScoreNow();
  MessageCommands commands(users, score);
  std::optional<redis::Session> session;  // one client and connection for the message's commands
  bool dropped = false;
  while (commands.Next()) {
    if (stop.stop_requested()) return {false, Stopped()};
    const std::span<const std::string_view> args = commands.Args();
    for (auto wait = options.backoff.first;; wait = options.backoff.After(wait)) {
      const errors::Error rerr = Do(session, args, counts);
      if (!rerr) {
        if (outage.NoteAnswered()) logs::Infof("playuser redis answers again, %s %s sent", args[0], args[1]);
        break;
      }
      if (redis::Dropped(rerr)) {
        CountRedisError(counts, metrics::kRedisDroppedReply);
        logs::Errorf("playuser redis %s %s err:%s", args[0], args[1], textfmt::Clipped{rerr.Text()});
        if (args[0] == "ZADD") commands.SkipExpire();
        dropped = true;
        break;
      }
      const std::string_view reason = redis::ErrorReason(rerr);
      CountRedisError(counts, reason);
      if (outage.NoteFailure(reason)) {
        logs::Errorf("playuser redis %s, retrying %s %s err:%s", reason, args[0], args[1],
                     textfmt::Clipped{rerr.Text()});
      }
      if (concurrent::SleepFor(stop, redis::RetryAfter(wait))) return {false, Stopped(rerr)};
    }
  }
  Count(counts, dropped ? metrics::MessageResult::kPartial : metrics::MessageResult::kRecorded);
  ObserveAge(counts, timestamp_ms);
  return {true, errors::Error{}};
}

errors::Result<bool> Send(std::string_view value, std::stop_token stop, const Options& options) {
  Recorder recorder(options);
  return Send(recorder, value, std::move(stop));
}

Recorder::Recorder(Options options, metrics::Registry* counts) : options_(options), counts_(counts) {
  if (counts_ != nullptr) counts_->DeclareRedisErrorReasons(redis::kReasons);
}

}  // namespace kafkaplayuser
