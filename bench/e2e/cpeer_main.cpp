// The plain pipelined consumer (c): what the pipelined worker does with
// nothing else, on librdkafka's C API and one hiredis connection.
//
// Consumes the topic as a member of its own group from the earliest offset,
// with the consumer settings the pipelined worker takes. Per batch (the
// first message waited for, then whatever more is ready at once, up to 256)
// two round trips: every ZADD playUser_u <now> v ... of the batch in message
// order, then EXPIRE playUser_u 172800 once per distinct key in the order
// first named; the batch's offsets are stored once both are answered. Exits
// once it has handled --messages messages; a message without users counts
// as handled and writes nothing. With --tls-ca the connection is TLS, the
// server verified against that CA: the bench's minimal OpenSSL +
// hiredis-reader loop, since hiredis 0.14 has no TLS.
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench/recorder/tls_peer.h"
#include "pkg/kafka/settings.h"
#include "pkg/redis/hiredis_handles.h"
#include "platform/handles/handle.h"

namespace {

constexpr int kBatchMessages = 256;
constexpr char kTtl[] = "172800";

using KafkaPtr = handles::Handle<rd_kafka_t, rd_kafka_destroy>;
using MessagePtr = handles::Handle<rd_kafka_message_t, rd_kafka_message_destroy>;
using PartitionsPtr = handles::Handle<rd_kafka_topic_partition_list_t, rd_kafka_topic_partition_list_destroy>;

struct Args {
  std::string bootstrap, topic, group, redis, tls_ca;
  long long messages = 0;
};

bool ParseArgs(int argc, char** argv, Args& args) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--bootstrap") {
      args.bootstrap = value;
    } else if (name == "--topic") {
      args.topic = value;
    } else if (name == "--group") {
      args.group = value;
    } else if (name == "--redis") {
      args.redis = value;
    } else if (name == "--tls-ca") {
      args.tls_ca = value;
    } else if (name == "--messages") {
      args.messages = std::stoll(value);
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !args.bootstrap.empty() && !args.topic.empty() && !args.group.empty() &&
         args.redis.find(':') != std::string::npos && args.messages > 0;
}

// The users of a value {"playUsers":"a,b,...",...}; none when it has no such
// string field. The values of the bench need no JSON parser.
std::vector<std::string_view> UsersOf(std::string_view value) {
  std::vector<std::string_view> users;
  constexpr std::string_view kField = "\"playUsers\":\"";
  const auto at = value.find(kField);
  if (at == std::string_view::npos) return users;
  const auto begin = at + kField.size();
  const auto end = value.find('"', begin);
  if (end == std::string_view::npos) return users;
  std::string_view list = value.substr(begin, end - begin);
  // Commas at the ends only are trimmed: an empty entry inside is a user.
  while (list.starts_with(',')) list.remove_prefix(1);
  while (list.ends_with(',')) list.remove_suffix(1);
  if (list.empty()) return users;
  for (;;) {
    const auto comma = list.find(',');
    users.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return users;
}

class Pipeline {
 public:
  explicit Pipeline(redisContext* ctx) : ctx_(ctx) {}
  explicit Pipeline(bench::TlsPeer* tls) : tls_(tls) {}

  void Append(const std::vector<std::string>& args) {
    argv_.clear();
    lens_.clear();
    for (const auto& a : args) {
      argv_.push_back(a.data());
      lens_.push_back(a.size());
    }
    if (tls_ != nullptr) {
      tls_->Append(static_cast<int>(argv_.size()), argv_.data(), lens_.data());
    } else {
      redisAppendCommandArgv(ctx_, static_cast<int>(argv_.size()), argv_.data(), lens_.data());
    }
    ++pending_;
  }

  // Reads every reply appended; false on a failed connection or an error reply.
  bool Flush() {
    bool ok = true;
    for (; pending_ > 0; --pending_) {
      void* raw = nullptr;
      if (tls_ != nullptr) {
        raw = tls_->GetReply();
        if (raw == nullptr) {
          std::fprintf(stderr, "cpeer: redis: tls connection failed\n");
          return false;
        }
      } else if (redisGetReply(ctx_, &raw) != REDIS_OK) {
        std::fprintf(stderr, "cpeer: redis: %s\n", ctx_->errstr);
        return false;
      }
      const redis::ReplyPtr reply(static_cast<redisReply*>(raw));
      if (reply->type == REDIS_REPLY_ERROR) {
        std::fprintf(stderr, "cpeer: redis: %.*s\n", static_cast<int>(reply->len), reply->str);
        ok = false;
      }
    }
    return ok;
  }

 private:
  redisContext* ctx_ = nullptr;
  bench::TlsPeer* tls_ = nullptr;  // instead of ctx_
  int pending_ = 0;
  std::vector<const char*> argv_;
  std::vector<size_t> lens_;
};

KafkaPtr NewConsumer(const Args& args) {
  kafka::ConsumerSettings settings = kafka::DefaultConsumerSettings();
  kafka::ApplyFetchKeys(settings, std::nullopt, std::nullopt, std::nullopt, true);
  settings.values["bootstrap.servers"] = args.bootstrap;
  settings.values["group.id"] = args.group;
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char errstr[512];
  for (const auto& [name, value] : settings.values) {
    if (rd_kafka_conf_set(conf, name.c_str(), value.c_str(), errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
      std::fprintf(stderr, "cpeer: kafka %s: %s\n", name.c_str(), errstr);
      rd_kafka_conf_destroy(conf);
      return nullptr;
    }
  }
  KafkaPtr rk(rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr));  // takes conf when it succeeds
  if (!rk) {
    std::fprintf(stderr, "cpeer: kafka: %s\n", errstr);
    rd_kafka_conf_destroy(conf);
    return nullptr;
  }
  rd_kafka_poll_set_consumer(rk.get());
  const PartitionsPtr topics(rd_kafka_topic_partition_list_new(1));
  rd_kafka_topic_partition_list_add(topics.get(), args.topic.c_str(), RD_KAFKA_PARTITION_UA);
  if (const rd_kafka_resp_err_t err = rd_kafka_subscribe(rk.get(), topics.get())) {
    std::fprintf(stderr, "cpeer: kafka subscribe: %s\n", rd_kafka_err2str(err));
    return nullptr;
  }
  return rk;
}

// Both round trips of one batch.
bool Record(Pipeline& pipe, const std::vector<MessagePtr>& batch) {
  const std::string score = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  std::vector<std::string> args;
  for (const MessagePtr& m : batch) {
    const std::vector<std::string_view> users =
        UsersOf(std::string_view(static_cast<const char*>(m->payload), m->len));
    for (const std::string_view u : users) {
      std::string key = "playUser_" + std::string(u);
      args.assign({"ZADD", key});
      for (const std::string_view v : users) {
        if (v == u) continue;
        args.push_back(score);
        args.emplace_back(v);
      }
      if (args.size() > 2) pipe.Append(args);
      if (seen.insert(key).second) keys.push_back(std::move(key));
    }
  }
  if (!pipe.Flush()) return false;
  for (const std::string& key : keys) pipe.Append({"EXPIRE", key, kTtl});
  return pipe.Flush();
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: bench_e2e_cpeer --bootstrap B --topic T --group G --redis HOST:PORT --messages N"
                 " [--tls-ca FILE]\n");
    return 2;
  }
  const auto colon = args.redis.rfind(':');
  const std::string host = args.redis.substr(0, colon);
  const int port = std::stoi(args.redis.substr(colon + 1));
  redis::ContextPtr ctx;
  std::unique_ptr<bench::TlsPeer> tls;
  if (args.tls_ca.empty()) {
    ctx.reset(redisConnect(host.c_str(), port));
    if (!ctx || ctx->err) {
      std::fprintf(stderr, "cpeer: redis connect: %s\n", ctx ? ctx->errstr : "out of memory");
      return 1;
    }
  } else {
    std::string why;
    tls = bench::TlsPeer::Connect(host, port, args.tls_ca, &why);
    if (!tls) {
      std::fprintf(stderr, "cpeer: redis connect: tls: %s\n", why.c_str());
      return 1;
    }
  }
  const KafkaPtr rk = NewConsumer(args);
  if (!rk) return 1;
  Pipeline pipe = tls ? Pipeline(tls.get()) : Pipeline(ctx.get());
  long long handled = 0;
  std::vector<MessagePtr> batch;
  int status = 0;
  while (handled < args.messages) {
    batch.clear();
    for (int timeout_ms = 1000; batch.size() < kBatchMessages; timeout_ms = 0) {
      MessagePtr m(rd_kafka_consumer_poll(rk.get(), timeout_ms));
      if (!m) break;
      if (m->err) {
        if (m->err != RD_KAFKA_RESP_ERR__PARTITION_EOF) {
          std::fprintf(stderr, "cpeer: kafka: %s\n", rd_kafka_message_errstr(m.get()));
        }
        continue;
      }
      batch.push_back(std::move(m));
    }
    if (batch.empty()) continue;
    if (!Record(pipe, batch)) {
      status = 1;
      break;
    }
    for (const MessagePtr& m : batch) rd_kafka_offset_store(m->rkt, m->partition, m->offset);  // +1 committed
    handled += static_cast<long long>(batch.size());
  }
  rd_kafka_consumer_close(rk.get());
  std::printf("cpeer: handled %lld messages\n", handled);
  return status;
}
