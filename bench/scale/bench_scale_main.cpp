// Scale-out: N keyed play-user messages of 4 distinct users go to a topic of
// W partitions on a local mock cluster and are consumed first by one worker
// process, then by W worker processes of one consumer group (bin/tablemates
// on a complete local stack; all share one Redis). Every run has a topic and
// a group of its own and starts on an empty Redis; the messages are produced
// once every member holds its partitions, and the run is timed from the
// first key seen on the Redis server to DBSIZE == 4*N. Beside them, what the
// one Redis serves at most: the same commands from 1 and from W plain
// hiredis connections, one command at a time each, timed directly. The last
// line is `ratio: X.XX`, the median over the rounds of the W-worker run's
// messages per second over the 1-worker run's.
//
// With --cluster the workers also run on a local Redis Cluster without
// replicas: per round 1 worker and W workers on the cluster, the same W on
// the one Redis, and the plain commands from W connections to each (to the
// cluster, one connection per master each, routed by slot). A run on the
// cluster ends when the DBSIZE of its masters adds up to 4*N; the ratio is
// W workers over 1 worker on the cluster.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/e2e/key_watch.h"
#include "bench/e2e/plain_redis.h"
#include "bench/e2e/sync_baseline.h"
#include "bench/e2e/workload.h"
#include "bench/scale/args.h"
#include "bench/scale/assignment.h"
#include "bench/scale/cluster_plain.h"
#include "bench/stats/stats.h"
#include "platform/textfmt/textfmt.h"
#include "testing/kafka/producer.h"
#include "testing/process/process.h"
#include "testing/redis/redis_cluster.h"
#include "testing/stack/stack.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Workers = std::vector<std::unique_ptr<testsupport::Process>>;

constexpr int kUsersPerMessage = 4;
// A new group's first join takes about 3 s on the mock cluster. Now and then
// the mock answers a follower's SyncGroup with INVALID_REQUEST when members
// join at once, and the group never settles: it is started afresh.
constexpr auto kSettleTimeout = 12s;
constexpr int kStartAttempts = 8;

int Fail(const std::string& what, const errors::Error& err) {
  std::fprintf(stderr, "bench_scale: %s: %s\n", what.c_str(), err.Text().c_str());
  return 1;
}

std::string Tail(const std::string& text, std::size_t n = 2000) {
  return text.size() > n ? "..." + text.substr(text.size() - n) : text;
}

void DumpOutput(const Workers& workers) {
  for (std::size_t i = 0; i < workers.size(); ++i) {
    std::fprintf(stderr, "---- worker %zu stdout\n%s\n---- worker %zu stderr\n%s\n", i + 1,
                 Tail(workers[i]->Stdout()).c_str(), i + 1, Tail(workers[i]->Stderr()).c_str());
  }
}

bool AllAlive(const Workers& workers) {
  return std::none_of(workers.begin(), workers.end(), [](const auto& w) { return w->Wait(0ms).has_value(); });
}

// Waits until the members together hold every partition of topic, each once.
errors::Error WaitForAssignment(const Workers& workers, const std::string& topic, int partitions) {
  const auto deadline = Clock::now() + kSettleTimeout;
  for (;;) {
    if (!AllAlive(workers)) return errors::New("a worker ended before the group settled");
    std::vector<std::vector<std::int32_t>> held;
    for (const auto& w : workers) held.push_back(bench_scale::HeldPartitions(w->Stdout(), topic));
    if (bench_scale::CoverEachOnce(held, partitions)) return {};
    if (Clock::now() > deadline) {
      return textfmt::Errorf(errors::Kind::kTimeout, "%d workers did not share the %d partitions within %v s",
                             static_cast<int>(workers.size()), partitions,
                             static_cast<long long>(kSettleTimeout.count()));
    }
    std::this_thread::sleep_for(50ms);
  }
}

struct Run {
  double messages_per_second = 0;
  double seconds = 0;
};

// Where a run writes: the stack's one Redis or a cluster.
struct Target {
  std::string tag;                   // in the run's topic and group names
  std::vector<std::string> cluster;  // the workers' seeds; empty: the stack's Redis
  bench_e2e::KeyCount keys;
  std::function<errors::Error()> flush;
  // A plain client of its own, for one share of a plain run.
  std::function<errors::Result<bench_e2e::SendCommand>()> connect;
};

Target OneRedis(testsupport::Stack& stack, bench_e2e::PlainRedis& watch) {
  const int port = stack.Redis().Port();
  return Target{
      "",
      {},
      [&watch] { return watch.DBSize(); },
      [&watch] { return watch.FlushAll(); },
      [port]() -> errors::Result<bench_e2e::SendCommand> {
        auto [conn, err] = bench_e2e::PlainRedis::Connect("127.0.0.1", port);
        if (err) return {nullptr, err};
        std::shared_ptr<bench_e2e::PlainRedis> c(std::move(conn));
        return {[c](std::span<const std::string_view> args) { return c->Command(args).err; }, errors::Error{}};
      }};
}

Target OnCluster(const testsupport::RedisCluster& cluster, bench_scale::ClusterPlain& watch) {
  const std::string seed = cluster.Seeds().front();
  return Target{
      "c",
      cluster.Seeds(),
      [&watch] { return watch.DBSize(); },
      [&watch] { return watch.FlushAll(); },
      [seed]() -> errors::Result<bench_e2e::SendCommand> {
        auto [conn, err] = bench_scale::ClusterPlain::Connect(seed);
        if (err) return {nullptr, err};
        std::shared_ptr<bench_scale::ClusterPlain> c(std::move(conn));
        return {[c](std::span<const std::string_view> args) { return c->Command(args); }, errors::Error{}};
      }};
}

class Bench {
 public:
  Bench(const bench_scale::Args& args, testsupport::Stack& stack, testsupport::KafkaProducer& producer)
      : args_(args),
        stack_(stack),
        producer_(producer),
        workload_(bench_e2e::MakeWorkload(args.messages, kUsersPerMessage)),
        keys_(workload_.Keys()) {}

  // The workload's commands from `clients` plain connections at once, each
  // sending its share (message i goes to client i % clients).
  errors::Result<Run> RunPlain(const Target& target, int clients) {
    if (auto err = target.flush()) return {{}, err};
    std::vector<std::vector<std::vector<std::string>>> lists(static_cast<std::size_t>(clients));
    for (std::size_t i = 0; i < workload_.users.size(); ++i) lists[i % lists.size()].push_back(workload_.users[i]);
    std::vector<bench_e2e::Workload> shares;
    for (auto& l : lists) shares.push_back(bench_e2e::FromUserLists(std::move(l)));
    std::vector<bench_e2e::SendCommand> conns;
    for (int i = 0; i < clients; ++i) {
      auto [conn, err] = target.connect();
      if (err) return {{}, err};
      conns.push_back(std::move(conn));
    }
    std::vector<errors::Error> errs(shares.size());
    const auto start = Clock::now();
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < shares.size(); ++i) {
        threads.emplace_back([&, i] {
          errs[i] = bench_e2e::RunSyncBaseline(conns[i], shares[i]);
        });
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& err : errs) {
      if (err) return {{}, err};
    }
    return {{static_cast<double>(workload_.users.size()) / seconds, seconds}, errors::Error{}};
  }

  long long Keys() const { return keys_; }

  // One run of `count` workers on a fresh topic of args.workers partitions.
  errors::Result<Run> RunWorkers(const Target& target, int round, int count) {
    Workers workers;
    auto fail = [&](const errors::Error& err) {
      DumpOutput(workers);
      return errors::Result<Run>{{}, err};
    };
    std::string name;
    for (int attempt = 1;; ++attempt) {
      name = textfmt::Sprintf("bench-scale-%d-%s%d-%d-%d", static_cast<int>(::getpid()), target.tag, round, count,
                              attempt);
      auto err = StartGroup(target, name, count, workers);
      if (!err) break;
      if (err.kind() != errors::Kind::kTimeout || attempt == kStartAttempts) return fail(err);
      std::fprintf(stderr, "bench_scale: %s; starting the group afresh\n", err.Text().c_str());
      workers.clear();  // killed: the group is abandoned
    }

    for (std::size_t i = 0; i < workload_.values.size(); ++i) {
      if (auto err = producer_.ProduceWithKey(name, std::to_string(i), workload_.values[i])) return fail(err);
    }
    if (auto err = producer_.Flush()) return fail(err);

    bench_e2e::WatchOptions options;
    options.interval = std::chrono::milliseconds(args_.poll_ms);
    auto [window, err] = bench_e2e::WatchKeys(target.keys, keys_, [&] { return AllAlive(workers); }, options);
    if (err) return fail(err);

    for (const auto& w : workers) w->Signal(SIGINT);
    for (const auto& w : workers) {
      const auto status = w->Wait(30s);
      if (!status || *status != 0) {
        return fail(errors::New(status ? textfmt::Sprintf("a worker exited with status %d", *status)
                                       : std::string("a worker did not stop within 30 s of SIGINT")));
      }
    }
    return {{window.MessagesPerSecond(keys_, kUsersPerMessage), window.Seconds()}, errors::Error{}};
  }

 private:
  // Starts `count` workers in the group `name` on a new topic of that name
  // and waits until they hold its partitions; a time-out means the group
  // did not settle.
  errors::Error StartGroup(const Target& target, const std::string& name, int count, Workers& workers) {
    if (auto err = stack_.Kafka().CreateTopic(name, args_.workers)) return err;
    if (auto err = target.flush()) return err;
    testsupport::StackSettings settings;  // log level 2 on standard output: rebalance lines, no per-message lines
    settings.group = name;
    settings.topic = name;
    settings.redis_cluster = target.cluster;
    stack_.Publish(settings);
    for (int i = 0; i < count; ++i) {
      workers.push_back(stack_.StartWorker());
      if (!workers.back()->Started()) return errors::New("cannot start a worker: " + workers.back()->Stderr());
    }
    return WaitForAssignment(workers, name, args_.workers);
  }

  const bench_scale::Args& args_;
  testsupport::Stack& stack_;
  testsupport::KafkaProducer& producer_;
  const bench_e2e::Workload workload_;
  const long long keys_;
};

// "0.82 (per round 0.80-0.85)": the median of per-round ratios and their spread.
std::string WithSpread(const std::vector<double>& ratios) {
  const benchstats::Summary s = benchstats::Summarize(ratios);
  return textfmt::Sprintf("%.2f (per round %.2f-%.2f)", s.median, s.min, s.max);
}

// 1 worker and the group on one Redis, beside plain connections to it.
int RunOneRedis(const bench_scale::Args& args, Bench& bench, const Target& redis) {
  cli::Output out(bench_scale::kTool);
  const int w = args.workers;
  out.Printf("%d keyed messages of %d users (%d keys) on a topic of %d partitions, produced once the group\n",
             args.messages, kUsersPerMessage, bench.Keys(), w);
  out.Printf("holds them all; 1 worker, then %d workers of one group, one Redis; timed from the first key\n", w);
  out.Printf("seen to DBSIZE == %d (polled every %d ms); what the Redis serves: the same commands from\n",
             bench.Keys(), args.poll_ms);
  out.Printf("1 and from %d plain connections, timed directly\n", w);

  std::vector<double> one, many, ratios, plain_one, plain_many;
  for (int round = 1; round <= args.rounds; ++round) {
    auto [single, serr] = bench.RunWorkers(redis, round, 1);
    if (serr) return Fail(textfmt::Sprintf("round %d, 1 worker", round), serr);
    auto [plain_single, pserr] = bench.RunPlain(redis, 1);
    if (pserr) return Fail(textfmt::Sprintf("round %d, 1 plain connection", round), pserr);
    auto [group, gerr] = bench.RunWorkers(redis, round, w);
    if (gerr) return Fail(textfmt::Sprintf("round %d, %d workers", round, w), gerr);
    auto [plain_group, pgerr] = bench.RunPlain(redis, w);
    if (pgerr) return Fail(textfmt::Sprintf("round %d, %d plain connections", round, w), pgerr);
    const double ratio = group.messages_per_second / single.messages_per_second;
    out.Printf("round %d: 1 worker %.0f msg/s (%.2f s), %d workers %.0f msg/s (%.2f s), %.2f; plain: %.0f, %.0f msg/s\n",
               round, single.messages_per_second, single.seconds, w, group.messages_per_second, group.seconds,
               ratio, plain_single.messages_per_second, plain_group.messages_per_second);
    one.push_back(single.messages_per_second);
    many.push_back(group.messages_per_second);
    ratios.push_back(ratio);
    plain_one.push_back(plain_single.messages_per_second);
    plain_many.push_back(plain_group.messages_per_second);
  }
  const double p1 = benchstats::Median(plain_one), pw = benchstats::Median(plain_many);
  out.Printf("medians: 1 worker %.0f msg/s, %d workers %.0f msg/s; plain 1: %.0f msg/s, plain %d: %.0f msg/s "
             "(%.0f commands/s, %.2f times plain 1)\n",
             benchstats::Median(one), w, benchstats::Median(many), p1, w, pw, pw * 2 * kUsersPerMessage, pw / p1);
  out.Printf("%d workers / plain %d: %.2f\n", w, w, benchstats::Median(many) / pw);
  out.Printf("ratio: %.2f\n", benchstats::Median(ratios));
  return out.Status();
}

// Per round: 1 worker and the group on the cluster, the same group on one
// Redis, and plain connections to each.
int RunCluster(const bench_scale::Args& args, Bench& bench, const Target& cluster, const Target& one) {
  cli::Output out(bench_scale::kTool);
  const int w = args.workers;
  out.Printf("%d keyed messages of %d users (%d keys) on a topic of %d partitions, produced once the group\n",
             args.messages, kUsersPerMessage, bench.Keys(), w);
  out.Printf("holds them all; per round 1 worker, then %d workers of one group, on a Redis Cluster of %d masters\n",
             w, args.masters);
  out.Printf("(no replicas), then the same %d workers on one Redis; timed from the first key seen to %d keys\n",
             w, bench.Keys());
  out.Printf("(DBSIZE, summed over the masters; polled every %d ms); what each serves: the same commands from\n",
             args.poll_ms);
  out.Printf("%d plain connections, timed directly (to the cluster: one connection per master each, by slot)\n", w);

  std::vector<double> c_one, c_many, c_plain, o_many, o_plain;
  std::vector<double> ratios, over_one, c_share, o_share;
  for (int round = 1; round <= args.rounds; ++round) {
    auto [single, serr] = bench.RunWorkers(cluster, round, 1);
    if (serr) return Fail(textfmt::Sprintf("round %d, 1 worker on the cluster", round), serr);
    auto [group, gerr] = bench.RunWorkers(cluster, round, w);
    if (gerr) return Fail(textfmt::Sprintf("round %d, %d workers on the cluster", round, w), gerr);
    auto [group_one, oerr] = bench.RunWorkers(one, round, w);
    if (oerr) return Fail(textfmt::Sprintf("round %d, %d workers on one Redis", round, w), oerr);
    auto [plain, perr] = bench.RunPlain(cluster, w);
    if (perr) return Fail(textfmt::Sprintf("round %d, %d plain connections to the cluster", round, w), perr);
    auto [plain_one, poerr] = bench.RunPlain(one, w);
    if (poerr) return Fail(textfmt::Sprintf("round %d, %d plain connections to one Redis", round, w), poerr);

    ratios.push_back(group.messages_per_second / single.messages_per_second);
    over_one.push_back(group.messages_per_second / group_one.messages_per_second);
    c_share.push_back(group.messages_per_second / plain.messages_per_second);
    o_share.push_back(group_one.messages_per_second / plain_one.messages_per_second);
    out.Printf("round %d, cluster: 1 worker %.0f msg/s (%.2f s), %d workers %.0f msg/s (%.2f s), plain %d %.0f msg/s; "
               "%d / 1: %.2f, %d / plain %d: %.2f\n",
               round, single.messages_per_second, single.seconds, w, group.messages_per_second, group.seconds, w,
               plain.messages_per_second, w, ratios.back(), w, w, c_share.back());
    out.Printf("round %d, one Redis: %d workers %.0f msg/s (%.2f s), plain %d %.0f msg/s; %d / plain %d: %.2f; "
               "cluster / one Redis: %.2f\n",
               round, w, group_one.messages_per_second, group_one.seconds, w, plain_one.messages_per_second, w, w,
               o_share.back(), over_one.back());
    c_one.push_back(single.messages_per_second);
    c_many.push_back(group.messages_per_second);
    c_plain.push_back(plain.messages_per_second);
    o_many.push_back(group_one.messages_per_second);
    o_plain.push_back(plain_one.messages_per_second);
  }
  const double cp = benchstats::Median(c_plain), op = benchstats::Median(o_plain);
  out.Printf("medians, cluster: 1 worker %.0f msg/s, %d workers %.0f msg/s, plain %d %.0f msg/s (%.0f commands/s)\n",
             benchstats::Median(c_one), w, benchstats::Median(c_many), w, cp, cp * 2 * kUsersPerMessage);
  out.Printf("medians, one Redis: %d workers %.0f msg/s, plain %d %.0f msg/s (%.0f commands/s)\n", w,
             benchstats::Median(o_many), w, op, op * 2 * kUsersPerMessage);
  out.Printf("%d workers / plain %d, cluster: %s\n", w, w, WithSpread(c_share));
  out.Printf("%d workers / plain %d, one Redis: %s\n", w, w, WithSpread(o_share));
  out.Printf("%d workers / 1 worker, cluster: %s\n", w, WithSpread(ratios));
  out.Printf("cluster / one Redis: %s\n", WithSpread(over_one));
  out.Printf("ratio: %.2f\n", benchstats::Median(ratios));
  return out.Status();
}

}  // namespace

int main(int argc, char** argv) {
  auto [args, arg_err] = bench_scale::ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (arg_err) return cli::Fail(bench_scale::kTool, arg_err.Text());
  if (const auto status = cli::Answer(bench_scale::kTool, args.request)) return *status;

  testsupport::Stack stack;
  if (!stack.Ready()) return Fail("local stack", errors::New(stack.Error()));
  auto [producer, perr] = testsupport::KafkaProducer::Create(stack.Kafka().Bootstraps());
  if (perr) return Fail("producer", perr);
  auto [watch, werr] = bench_e2e::PlainRedis::Connect("127.0.0.1", stack.Redis().Port());
  if (werr) return Fail("redis", werr);
  Bench bench(args, stack, *producer);
  const Target one = OneRedis(stack, *watch);
  if (!args.cluster) return RunOneRedis(args, bench, one);

  testsupport::RedisClusterOptions options;
  options.masters = args.masters;
  options.replicas = 0;  // a replica would only take cores from the masters
  auto [cluster, cerr] = testsupport::RedisCluster::Start(options);
  if (cerr) return Fail("redis cluster", cerr);
  auto [cluster_watch, cwerr] = bench_scale::ClusterPlain::Connect(cluster->Seeds().front());
  if (cwerr) return Fail("redis cluster", cwerr);
  return RunCluster(args, bench, OnCluster(*cluster, *cluster_watch), one);
}
