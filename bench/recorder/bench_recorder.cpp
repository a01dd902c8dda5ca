// Messages per second through kafkaplayuser::Send (one recorder counting
// into a registry, as in the worker), against the same
// commands sent with plain hiredis calls on one connection, for messages of
// 2, 4 and 8 users. Redis: $REDIS_ADDR (and $REDIS_PASSWORD), or a
// redis-server started here on a free loopback port. With REDIS_TLS=1, both go over
// TLS to a redis-server started here with certificates of its own: the
// baseline over a minimal OpenSSL + hiredis-reader loop (tls_peer).
// The last line is the geometric mean of the three ratios (Send / baseline);
// the worst of the three is printed just before it.
#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/stats/stats.h"
#include "internal/handler/kafkaplayuser/togetherPlay.h"
#include "logs/logs.h"
#include "pkg/metrics/metrics.h"
#include "pkg/redis/hiredis_handles.h"
#include "pkg/redis/redis.h"
#include "platform/cli/command_line.h"
#include "platform/textfmt/textfmt.h"
#include "bench/recorder/tls_peer.h"
#include "testing/net/ports.h"
#include "testing/redis/redis_server.h"
#include "testing/redis/tls_args.h"
#include "testing/tls/test_pki.h"

namespace {

using Clock = std::chrono::steady_clock;

// Baseline and Send take turns in small batches, so that a change in the
// machine's load hits both alike, the one going first changing every round;
// each shape reports the median of the batch-by-batch ratios.
constexpr int kRounds = 101;
constexpr int kDistinctGroups = 50;  // messages cycle over this many user groups

constexpr std::string_view kUsage =
    "usage: bench_recorder\n"
    "Messages per second through the recorder's Send against the same commands with\n"
    "plain hiredis on one connection, for messages of 2, 4 and 8 users; prints\n"
    "\"ratio: X.XX\" last (the geometric mean of Send / baseline).\n"
    "Environment: REDIS_ADDR (host:port; unset: a redis-server started here),\n"
    "REDIS_PASSWORD.\n"
    "REDIS_TLS=1 (REDIS_ADDR unset): both over TLS, to a redis-server started here\n"
    "with a TLS port, the baseline over a minimal OpenSSL loop.\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

constexpr cli::Tool kTool{"bench_recorder", kUsage};

struct Workload {
  int users = 0;
  int messages = 0;  // per round
  std::vector<std::string> values;               // JSON message values
  std::vector<std::vector<std::string>> groups;  // the same users, split
};

Workload MakeWorkload(int users, int messages) {
  Workload w{users, messages, {}, {}};
  for (int g = 0; g < kDistinctGroups; ++g) {
    std::vector<std::string> group;
    std::string list;
    for (int u = 0; u < users; ++u) {
      group.push_back(textfmt::Sprintf("bench%d", g * users + u));
      if (u > 0) list += ",";
      list += group.back();
    }
    w.values.push_back(textfmt::Sprintf(R"({"playUsers":"%s","uuid":"bench-%d","club_friends_id":"c"})", list, g));
    w.groups.push_back(std::move(group));
  }
  return w;
}

// The recorder's commands, one reply awaited after the other, on one
// connection; send(argc, argv, lens) returns the reply (nullptr on failure).
template <class SendFn>
bool Baseline(SendFn&& send, const Workload& w) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  std::string key;
  for (int m = 0; m < w.messages; ++m) {
    const auto& users = w.groups[m % kDistinctGroups];
    const std::string score = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    for (const auto& u : users) {
      key = "playUser_" + u;
      argv.assign({"ZADD", key.c_str()});
      lens.assign({4, key.size()});
      for (const auto& v : users) {
        if (v == u) continue;
        argv.push_back(score.c_str());
        lens.push_back(score.size());
        argv.push_back(v.c_str());
        lens.push_back(v.size());
      }
      redis::ReplyPtr zadd(send(static_cast<int>(argv.size()), argv.data(), lens.data()));
      const char* expire[] = {"EXPIRE", key.c_str(), "172800"};
      const size_t expire_lens[] = {6, key.size(), 6};
      redis::ReplyPtr ttl(send(3, expire, expire_lens));
      if (!zadd || !ttl || zadd->type == REDIS_REPLY_ERROR || ttl->type == REDIS_REPLY_ERROR) return false;
    }
  }
  return true;
}

// One recorder counting into a registry, as the worker has them.
bool Recorder(kafkaplayuser::Recorder& recorder, const Workload& w) {
  for (int m = 0; m < w.messages; ++m) {
    auto [handled, err] = kafkaplayuser::Send(recorder, w.values[m % kDistinctGroups]);
    if (!handled || err) return false;
  }
  return true;
}

// Seconds taken by fn.
template <class Fn>
double Seconds(Fn&& fn) {
  auto start = Clock::now();
  if (!fn()) {
    std::fprintf(stderr, "bench_recorder: a command failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  auto [line, parse_err] = cli::Parse(cli::Args(argc, argv), {});
  if (parse_err) return cli::Fail(kTool, parse_err.Text());
  if (const auto status = cli::Answer(kTool, line.request)) return *status;

  logs::Init("", "", logs::kLevelInfo, false);  // no debug lines

  std::unique_ptr<testsupport::RedisServer> server;
  std::string addr;
  std::string password;
  const char* tls_env = std::getenv("REDIS_TLS");
  const bool tls = tls_env != nullptr && std::string_view(tls_env) == "1";
  std::unique_ptr<testsupport::TestPki> pki;
  std::string tls_addr;
  if (tls) {
    auto [made, perr] = testsupport::TestPki::Create();
    testsupport::CertRequest request;
    request.name = "redis";
    request.ip_names = {"127.0.0.1"};
    auto [cert, ierr] = perr ? errors::Result<testsupport::CertFiles>{} : made->Issue(request);
    if (perr || ierr) {
      std::fprintf(stderr, "bench_recorder: certificates: %s\n", (perr ? perr : ierr).Text().c_str());
      return 1;
    }
    pki = std::move(made);
    const int tls_port = testsupport::FreeLoopbackPort();
    testsupport::RedisServerOptions options;
    options.extra_args = testsupport::TlsServerArgs(tls_port, cert, pki->CaFile());
    auto [s, err] = testsupport::RedisServer::Start(options);
    if (err) {
      std::fprintf(stderr, "bench_recorder: %s\n", err.Text().c_str());
      return 1;
    }
    server = std::move(s);
    addr = server->Address();
    tls_addr = "127.0.0.1:" + std::to_string(tls_port);
  } else if (const char* env = std::getenv("REDIS_ADDR"); env != nullptr && *env != '\0') {
    addr = env;
    if (const char* pw = std::getenv("REDIS_PASSWORD")) password = pw;
  } else {
    auto [s, err] = testsupport::RedisServer::Start();
    if (err) {
      std::fprintf(stderr, "bench_recorder: %s\n", err.Text().c_str());
      return 1;
    }
    server = std::move(s);
    addr = server->Address();
  }
  redis::Security security;
  if (tls) {
    redis::TlsOptions options;
    options.ca_file = pki->CaFile();
    security.tls = options;
  }
  if (auto err = redis::Init(tls ? tls_addr : addr, password, 0, 0, 0, {}, security)) {
    std::fprintf(stderr, "bench_recorder: redis init: %s\n", err.Text().c_str());
    return 1;
  }
  auto [target, aerr] = redis::SplitAddress(addr);
  if (aerr) {
    std::fprintf(stderr, "bench_recorder: %s\n", aerr.Text().c_str());
    return 1;
  }
  redis::ContextPtr plain(redisConnect(target.host.c_str(), target.port));
  if (!plain || plain->err != 0) {
    std::fprintf(stderr, "bench_recorder: baseline connection failed\n");
    return 1;
  }
  if (!password.empty()) {
    const char* auth[] = {"AUTH", password.c_str()};
    const size_t auth_lens[] = {4, password.size()};
    redis::ReplyPtr ok(static_cast<redisReply*>(redisCommandArgv(plain.get(), 2, auth, auth_lens)));
  }

  std::unique_ptr<bench::TlsPeer> peer;
  if (tls) {
    std::string why;
    peer = bench::TlsPeer::Connect("127.0.0.1", std::stoi(tls_addr.substr(tls_addr.rfind(':') + 1)), pki->CaFile(),
                                   &why);
    if (!peer) {
      std::fprintf(stderr, "bench_recorder: baseline TLS connection failed: %s\n", why.c_str());
      return 1;
    }
  }
  // The baseline's one connection: plain hiredis, or the minimal TLS loop.
  auto baseline_send = [&](int count, const char** args, const size_t* lens) -> redisReply* {
    if (peer) return peer->Command(count, args, lens);
    return static_cast<redisReply*>(redisCommandArgv(plain.get(), count, args, lens));
  };

  metrics::Registry counts;
  kafkaplayuser::Recorder recorder({}, &counts);
  cli::Output out(kTool);
  out.Printf("%-6s %16s %16s %8s  %s\n", "users", "baseline msg/s", "Send msg/s", "ratio", "per round");
  double log_sum = 0;
  double worst = 1e9;
  const std::pair<int, int> shapes[] = {{2, 200}, {4, 100}, {8, 50}};
  for (auto [users, messages] : shapes) {
    Workload w = MakeWorkload(users, messages);
    Seconds([&] { return Baseline(baseline_send, w); });  // warm-up
    Seconds([&] { return Recorder(recorder, w); });
    std::vector<double> base, rec, ratios;
    for (int r = 0; r < kRounds; ++r) {
      double tb = 0, ts = 0;
      if (r % 2 == 0) {
        tb = Seconds([&] { return Baseline(baseline_send, w); });
        ts = Seconds([&] { return Recorder(recorder, w); });
      } else {
        ts = Seconds([&] { return Recorder(recorder, w); });
        tb = Seconds([&] { return Baseline(baseline_send, w); });
      }
      base.push_back(w.messages / tb);
      rec.push_back(w.messages / ts);
      ratios.push_back(tb / ts);
    }
    const double b = benchstats::Median(base), s = benchstats::Median(rec);
    const benchstats::Summary r = benchstats::Summarize(ratios);
    const double ratio = r.median;
    out.Printf("%-6d %16.0f %16.0f %8.2f  %.2f-%.2f\n", users, b, s, ratio, r.min, r.max);
    log_sum += std::log(ratio);
    worst = std::min(worst, ratio);
  }

  // Leave a shared instance as it was.
  if (!server) {
    for (int i = 0; i < kDistinctGroups * 8; ++i) {
      std::string key = textfmt::Sprintf("playUser_bench%d", i);
      redis::ReplyPtr del(static_cast<redisReply*>(redisCommand(plain.get(), "DEL %b", key.data(), key.size())));
    }
  }
  out.Printf("worst: %.2f (geometric mean follows)\n", worst);
  out.Printf("ratio: %.2f\n", std::exp(log_sum / 3));
  return out.Status();
}
