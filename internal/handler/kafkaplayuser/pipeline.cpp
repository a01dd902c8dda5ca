#include "internal/handler/kafkaplayuser/pipeline.h"

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/handler/kafkaplayuser/decode.h"
#include "internal/handler/kafkaplayuser/message.h"
#include "logs/logs.h"
#include "pkg/metrics/metrics.h"
#include "pkg/redis/reason.h"
#include "pkg/redis/redis.h"
#include "platform/concurrent/stop.h"
#include "platform/textfmt/clip.h"

namespace kafkaplayuser {

using CommandArgs = std::span<const std::string_view>;

// One batch on its way: its messages' commands, built once, and what the
// replies decided about them.
class PipelinedBatch {
 public:
  PipelinedBatch(Recorder& recorder, std::stop_token stop)
      : options_(recorder.options_), counts_(recorder.counts_), outage_(recorder.outage_), stop_(std::move(stop)) {}

  errors::Result<bool> Run(std::span<const BatchMessage> batch) {
    if (counts_ != nullptr) counts_->ObserveRecorderBatch(batch.size());
    infos_.resize(batch.size());
    admitted_.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) Admit(i, batch[i].value, infos_[i]);
    BuildZadds();

    if (errors::Error err = RoundTrips(commands_, [this](std::size_t k) {
          skip_expire_[zadd_key_[k]] = true;
          admitted_[zadd_message_[k]].dropped = true;
        })) {
      return {false, std::move(err)};
    }
    BuildExpires();
    if (errors::Error err = RoundTrips(commands_, [this](std::size_t k) {
          admitted_[key_message_[expire_key_[k]]].dropped = true;
        })) {
      return {false, std::move(err)};
    }

    // One reading of the clock for the batch: its messages are done at once.
    const bool counting = Counting(counts_);
    const auto done = counting ? std::chrono::system_clock::now() : std::chrono::system_clock::time_point{};
    for (const Admitted& a : admitted_) {
      Count(counts_, a.dropped ? metrics::MessageResult::kPartial : metrics::MessageResult::kRecorded);
      if (counting) ObserveAge(counts_, batch[a.message].timestamp_ms, done);
    }
    return {true, errors::Error{}};
  }

 private:
  struct Admitted {
    std::size_t message = 0;
    std::vector<std::string_view> users;  // into the message's UserInfo
    std::string score;
    bool dropped = false;
  };

  // Send's checks of one message, with its lines and counts.
  void Admit(std::size_t message, std::string_view value, UserInfo& info) {
    logs::Debugf(kEchoLine, textfmt::Clipped{value});
    auto [decoded, err] = DecodeUserInfo(value);
    if (err) {
      logs::Errorf(kBadJSONLine, textfmt::Clipped{value}, textfmt::Clipped{err.Text()});
      Count(counts_, metrics::MessageResult::kBadJSON);
      return;
    }
    info = std::move(decoded);
    const std::string_view trimmed = TrimCommas(info.PlayUsers);
    if (trimmed.empty()) {
      logs::Errorf(kNoUsersLine, textfmt::Clipped{value});
      Count(counts_, metrics::MessageResult::kNoUsers);
      return;
    }
    if (const std::size_t count = CountUsers(trimmed); count > options_.max_users) {
      logs::Errorf(kTooManyUsersLine, textfmt::ClipHead(value, kLoggedValueBytes), count, options_.max_users);
      Count(counts_, metrics::MessageResult::kTooManyUsers);
      return;
    }
    admitted_.push_back(Admitted{message, SplitCommas(trimmed), ScoreNow(), false});
  }

  // The key of user u as an index into keys_, the first time it is named
  // also noting the message that named it.
  std::size_t KeyOf(std::string_view u, std::size_t admitted) {
    key_.assign(kKeyPrefix).append(u);
    if (auto it = key_index_.find(key_); it != key_index_.end()) return it->second;
    // keys_ is reserved for every user of the batch: its texts never move.
    const std::string& key = keys_.emplace_back(key_);
    key_index_.emplace(key, keys_.size() - 1);
    key_message_.push_back(admitted);
    return keys_.size() - 1;
  }

  void BuildZadds() {
    std::size_t users = 0;
    for (const Admitted& a : admitted_) users += a.users.size();
    keys_.reserve(users);
    key_index_.reserve(users);
    std::vector<std::size_t> starts;
    args_.clear();
    for (std::size_t m = 0; m < admitted_.size(); ++m) {
      const Admitted& a = admitted_[m];
      for (std::string_view u : a.users) {
        const std::size_t key = KeyOf(u, m);
        const std::size_t start = args_.size();
        args_.insert(args_.end(), {"ZADD", keys_[key]});
        for (std::string_view v : a.users) {
          if (v == u) continue;
          args_.push_back(a.score);
          args_.push_back(v);
        }
        if (args_.size() == start + 2) {
          args_.resize(start);  // nobody else: only the EXPIRE
          continue;
        }
        starts.push_back(start);
        zadd_key_.push_back(key);
        zadd_message_.push_back(m);
      }
    }
    skip_expire_.assign(keys_.size(), false);
    SpansFrom(starts);
  }

  void BuildExpires() {
    std::vector<std::size_t> starts;
    args_.clear();
    for (std::size_t key = 0; key < keys_.size(); ++key) {
      if (skip_expire_[key]) continue;
      starts.push_back(args_.size());
      args_.insert(args_.end(), {"EXPIRE", keys_[key], kTTLSeconds});
      expire_key_.push_back(key);
    }
    SpansFrom(starts);
  }

  // commands_ over args_, command k from starts[k] to the next start.
  void SpansFrom(const std::vector<std::size_t>& starts) {
    commands_.clear();
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : args_.size();
      commands_.emplace_back(args_.data() + starts[k], end - starts[k]);
    }
  }

  // Sends commands until every one of them is answered: dropped(k) hears
  // of each command dropped for its reply; every other failure is waited
  // out and the commands from the first one not accepted go again. The
  // stop's error when a stop comes first.
  errors::Error RoundTrips(std::span<const CommandArgs> commands, const std::function<void(std::size_t)>& dropped) {
    std::size_t from = 0;
    auto wait = options_.backoff.first;
    while (from < commands.size()) {
      if (stop_.stop_requested()) return Stopped();
      errors::Error failure;
      std::size_t failed_at = from;
      if (const std::shared_ptr<redis::PooledClient> client = redis::Client(); !client) {
        failure = errors::Error(errors::Kind::kUnavailable, "redis: no client yet");
      } else {
        const std::span<const CommandArgs> sent = commands.subspan(from);
        replies_.clear();
        if (counts_ != nullptr) counts_->CountRedisRoundTrip();
        metrics::RedisCommandTimer timer(counts_);
        auto [answered, err] = client->SendMany(sent, replies_);
        std::size_t i = 0;
        for (; i < replies_.size(); ++i) {
          const errors::Error& reply = replies_[i];
          const CommandArgs args = sent[i];
          if (!reply) {
            if (outage_.NoteAnswered()) logs::Infof(kRecoveredLine, args[0], args[1]);
            continue;
          }
          if (!redis::Dropped(reply)) break;
          CountRedisError(counts_, metrics::kRedisDroppedReply);
          logs::Errorf(kDroppedLine, args[0], args[1], textfmt::Clipped{reply.Text()});
          dropped(from + i);
        }
        if (i < replies_.size()) {
          failure = replies_[i];
        } else if (answered < sent.size()) {
          failure = err ? err : errors::Error(errors::Kind::kProtocol, "redis: replies missing");
        }
        timer.Stop(failure ? metrics::RedisResult::kFailed : metrics::RedisResult::kAnswered);
        if (!failure) return {};
        failed_at = from + i;
      }
      if (failed_at > from) wait = options_.backoff.first;  // progress: the back-off starts over
      from = failed_at;
      const CommandArgs args = commands[from];
      const std::string_view reason = redis::ErrorReason(failure);
      CountRedisError(counts_, reason);
      if (outage_.NoteFailure(reason)) {
        logs::Errorf(kOutageLine, reason, args[0], args[1], textfmt::Clipped{failure.Text()});
      }
      if (concurrent::SleepFor(stop_, redis::RetryAfter(wait))) return Stopped(failure);
      wait = options_.backoff.After(wait);
    }
    return {};
  }

  const Options& options_;
  metrics::Registry* const counts_;
  OutageState& outage_;
  const std::stop_token stop_;

  std::vector<UserInfo> infos_;  // sized once: the users' texts never move
  std::vector<Admitted> admitted_;
  std::vector<std::string> keys_;  // distinct keys, first-seen order
  std::unordered_map<std::string_view, std::size_t> key_index_;
  std::vector<std::size_t> key_message_;  // the admitted message that first named each key
  std::vector<bool> skip_expire_;
  std::vector<std::size_t> zadd_key_, zadd_message_, expire_key_;
  std::string key_;
  std::vector<std::string_view> args_;
  std::vector<CommandArgs> commands_;
  std::vector<errors::Error> replies_;
};

errors::Result<bool> SendBatch(Recorder& recorder, std::span<const BatchMessage> batch, std::stop_token stop) {
  return PipelinedBatch(recorder, std::move(stop)).Run(batch);
}

}  // namespace kafkaplayuser
