#include "internal/handler/kafkaplayuser/togetherPlay.h"

#include <algorithm>
#include <span>
#include <vector>

#include "internal/handler/kafkaplayuser/decode.h"
#include "logs/logs.h"
#include "pkg/redis/redis.h"
#include "platform/concurrent/stop.h"

namespace kafkaplayuser {
namespace {

constexpr std::string_view kKeyPrefix = "playUser_";
constexpr std::string_view kTTLSeconds = "172800";

std::string_view TrimCommas(std::string_view s) {
  auto first = s.find_first_not_of(',');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(',') - first + 1);
}

std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto comma = s.find(',');
    out.push_back(s.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

// Sends one command after another on the holder's current client. A command
// that cannot reach Redis is tried again, with back-off, until it goes
// through or stop is requested; an error reply is logged and dropped.
class CommandSender {
 public:
  CommandSender(std::stop_token stop, Backoff backoff) : stop_(std::move(stop)), backoff_(backoff) {}

  // An error only when stop was requested while Redis could not be reached.
  errors::Error Run(std::span<const std::string_view> args) {
    auto wait = backoff_.first;
    for (;;) {
      errors::Error err;
      if (auto client = redis::Client()) {
        err = client->Do(args).second;
      } else {
        err = errors::Error(errors::Kind::kUnavailable, "redis: no client yet");
      }
      if (!err) {
        if (outage_) logs::Infof("playuser redis answers again, %s %s sent", args[0], args[1]);
        outage_ = false;
        return {};
      }
      if (!err.Retryable()) {
        logs::Errorf("playuser redis %s %s err:%v", args[0], args[1], err);
        return {};
      }
      if (!outage_) logs::Errorf("playuser redis unreachable, retrying %s %s err:%v", args[0], args[1], err);
      outage_ = true;
      if (concurrent::SleepFor(stop_, wait)) return err;
      wait = std::min(wait * 2, backoff_.max);
    }
  }

 private:
  std::stop_token stop_;
  Backoff backoff_;
  bool outage_ = false;
};

}  // namespace

std::pair<bool, errors::Error> Send(std::string_view value, std::stop_token stop) {
  return SendWithBackoff(value, std::move(stop), Backoff{});
}

std::pair<bool, errors::Error> SendWithBackoff(std::string_view value, std::stop_token stop, Backoff backoff) {
  logs::Debugf("【PlayUser】:%s", value);
  auto [info, err] = DecodeUserInfo(value);
  if (err) {
    logs::Errorf("KafkaWrite playuser json data:%s err:%v", value, err);
    return {true, errors::Error{}};
  }
  const std::string_view trimmed = TrimCommas(info.PlayUsers);
  if (trimmed.empty()) {
    logs::Errorf(" playuser send msg:%s  not user", value);
    return {true, errors::Error{}};
  }
  const std::vector<std::string_view> users = SplitCommas(trimmed);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string score = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());

  CommandSender sender(std::move(stop), backoff);
  std::string key;
  std::vector<std::string_view> zadd;
  zadd.reserve(2 + 2 * users.size());
  for (std::string_view u : users) {
    key.assign(kKeyPrefix).append(u);
    zadd.assign({"ZADD", key});
    for (std::string_view v : users) {
      if (v == u) continue;
      zadd.push_back(score);
      zadd.push_back(v);
    }
    if (zadd.size() > 2) {
      if (auto serr = sender.Run(zadd)) return {false, serr};
    }
    const std::string_view expire[] = {"EXPIRE", key, kTTLSeconds};
    if (auto serr = sender.Run(expire)) return {false, serr};
  }
  return {true, errors::Error{}};
}

}  // namespace kafkaplayuser
