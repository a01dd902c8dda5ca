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
//
// With --cluster --pipeline, per round and for N = 1, 2, 4 ... up to W: N
// workers with the recorder's pipelined mode on the cluster, then the same
// messages from N plain pipelined connections, each to every master; the
// ratio is W workers over plain W. Where the process may run on enough
// cores, each master, the mock, the main thread and each worker get one of
// their own.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/e2e/key_watch.h"
#include "bench/e2e/pinning.h"
#include "bench/e2e/plain_redis.h"
#include "bench/e2e/sync_baseline.h"
#include "bench/e2e/workload.h"
#include "bench/scale/args.h"
#include "bench/scale/assignment.h"
#include "bench/scale/cluster_pipeline.h"
#include "bench/scale/cluster_plain.h"
#include "bench/scale/cores.h"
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
// As the pipelined worker takes at most by default.
constexpr int kBatchMessages = 256;
constexpr char kPipelined[] = "recorder:\n  pipeline: true\n";  // batch_messages: the default, 256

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
  // The same, pipelined; unset where there is none.
  std::function<errors::Result<bench_scale::SendPhase>()> connect_pipelined;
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
      },
      {}};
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
      },
      [seed]() -> errors::Result<bench_scale::SendPhase> {
        auto [pipe, err] = bench_scale::ClusterPipeline::Connect(seed);
        if (err) return {nullptr, err};
        std::shared_ptr<bench_scale::ClusterPipeline> p(std::move(pipe));
        return {[p](const bench_scale::Commands& commands) { return p->Send(commands); }, errors::Error{}};
      }};
}

class Bench {
 public:
  // worker_cores: worker i (and plain connection i) on worker_cores[i]; empty: unpinned.
  Bench(const bench_scale::Args& args, testsupport::Stack& stack, testsupport::KafkaProducer& producer,
        std::vector<int> worker_cores = {})
      : args_(args),
        stack_(stack),
        producer_(producer),
        workload_(bench_e2e::MakeWorkload(args.messages, kUsersPerMessage)),
        keys_(workload_.Keys()),
        worker_cores_(std::move(worker_cores)) {}

  // The workload's commands from `clients` plain connections at once, each
  // sending its share (message i goes to client i % clients); with args.pipeline
  // pipelined, in batches.
  errors::Result<Run> RunPlain(const Target& target, int clients) {
    if (auto err = target.flush()) return {{}, err};
    std::vector<std::vector<std::vector<std::string>>> lists(static_cast<std::size_t>(clients));
    for (std::size_t i = 0; i < workload_.users.size(); ++i) lists[i % lists.size()].push_back(workload_.users[i]);
    std::vector<bench_e2e::Workload> shares;
    for (auto& l : lists) shares.push_back(bench_e2e::FromUserLists(std::move(l)));
    std::vector<bench_e2e::SendCommand> conns;
    std::vector<bench_scale::SendPhase> pipes;
    for (int i = 0; i < clients; ++i) {
      if (args_.pipeline) {
        auto [pipe, err] = target.connect_pipelined();
        if (err) return {{}, err};
        pipes.push_back(std::move(pipe));
      } else {
        auto [conn, err] = target.connect();
        if (err) return {{}, err};
        conns.push_back(std::move(conn));
      }
    }
    std::vector<errors::Error> errs(shares.size());
    std::vector<errors::Error> pin_errs(shares.size());
    const auto start = Clock::now();
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < shares.size(); ++i) {
        threads.emplace_back([&, i] {
          if (i < worker_cores_.size()) pin_errs[i] = bench_e2e::PinThisThread(worker_cores_[i]);
          errs[i] = args_.pipeline ? bench_scale::RunPipelinedBaseline(pipes[i], shares[i], kBatchMessages)
                                   : bench_e2e::RunSyncBaseline(conns[i], shares[i]);
        });
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::size_t i = 0; i < errs.size(); ++i) {
      if (pin_errs[i]) return {{}, pin_errs[i]};
      if (errs[i]) return {{}, errs[i]};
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
    if (window.Seconds() <= 0) {
      return fail(errors::Error(errors::Kind::kInvalid,
                                "every key was written between two polls: more --messages or a shorter --poll-ms"));
    }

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
    if (args_.pipeline) settings.extra = kPipelined;
    stack_.Publish(settings);
    for (int i = 0; i < count; ++i) {
      const std::size_t at = static_cast<std::size_t>(i);
      workers.push_back(stack_.StartWorker(
          {}, at < worker_cores_.size() ? bench_e2e::PinnedLauncher(worker_cores_[at]) : std::vector<std::string>{}));
      if (!workers.back()->Started()) return errors::New("cannot start a worker: " + workers.back()->Stderr());
    }
    if (auto err = WaitForAssignment(workers, name, args_.workers)) return err;
    // The configuration printout, which comes before the rebalance lines.
    for (const auto& w : workers) {
      if (args_.pipeline && w->Stdout().find(" recorder :{&{Pipeline:true ") == std::string::npos) {
        return errors::New("a worker did not print the pipelined mode in its configuration");
      }
    }
    return {};
  }

  const bench_scale::Args& args_;
  testsupport::Stack& stack_;
  testsupport::KafkaProducer& producer_;
  const bench_e2e::Workload workload_;
  const long long keys_;
  const std::vector<int> worker_cores_;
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

// "0, 1, 2"
std::string Join(const std::vector<int>& cores) {
  std::string text;
  for (const int c : cores) text += (text.empty() ? "" : ", ") + std::to_string(c);
  return text;
}

errors::Result<pid_t> NodePid(const testsupport::RedisCluster& cluster, const std::string& address) {
  auto [reply, err] = cluster.Command(address, {"INFO", "server"});
  if (err) return {0, err};
  const auto at = reply.str.find("process_id:");
  if (at == std::string::npos) return {0, errors::New("no process_id in INFO server of " + address)};
  return {static_cast<pid_t>(std::stol(reply.str.substr(at + 11))), errors::Error{}};
}

// Each master, this process's threads and its main thread on cores of their
// own, and a core for each worker; none where the process may run on too few.
errors::Result<std::optional<bench_scale::RoleCores>> PinRoles(const bench_scale::Args& args,
                                                               const testsupport::RedisCluster& cluster,
                                                               const std::vector<std::string>& masters) {
  auto cores = bench_scale::AssignCores(bench_scale::AllowedCores(), args.masters, args.workers);
  if (!cores) return {std::nullopt, errors::Error{}};
  for (std::size_t i = 0; i < masters.size() && i < cores->masters.size(); ++i) {
    auto [pid, err] = NodePid(cluster, masters[i]);
    if (err) return {std::nullopt, err};
    if (auto pin_err = bench_e2e::PinProcess(pid, cores->masters[i])) return {std::nullopt, pin_err};
  }
  if (auto err = bench_e2e::PinProcess(::getpid(), cores->mock)) return {std::nullopt, err};
  if (auto err = bench_e2e::PinThisThread(cores->main)) return {std::nullopt, err};
  return {cores, errors::Error{}};
}

// Per round and group size N: N pipelined workers on the cluster, then N
// plain pipelined connections to it.
int RunClusterPipeline(const bench_scale::Args& args, Bench& bench, const Target& cluster,
                       const std::optional<bench_scale::RoleCores>& cores) {
  cli::Output out(bench_scale::kTool);
  const int w = args.workers;
  const std::vector<int> sizes = bench_scale::GroupSizes(w);
  out.Printf("%d keyed messages of %d users (%d keys) on a topic of %d partitions, produced once the group\n",
             args.messages, kUsersPerMessage, bench.Keys(), w);
  out.Printf("holds them all; per round, for N = %s: N workers of one group with the pipelined recorder\n",
             Join(sizes));
  out.Printf("(recorder: pipeline: true) on a Redis Cluster of %d masters (no replicas), timed from the first key\n",
             args.masters);
  out.Printf("seen to %d keys (DBSIZE, summed over the masters; polled every %d ms); then the same messages\n",
             bench.Keys(), args.poll_ms);
  out.Printf("from N plain pipelined connections, timed directly (each one connection per master; per batch of\n");
  out.Printf("%d messages every ZADD, then one EXPIRE per key, one pipeline per master)\n", kBatchMessages);
  if (cores) {
    out.Printf("roles pinned: masters on cores %s, the mock and the producer's client on %d, the main thread\n",
               Join(cores->masters), cores->mock);
    out.Printf("(producing, then polling) on %d, worker i and plain connection i on %s\n", cores->main,
               Join(cores->workers));
  } else {
    out.Printf("roles not pinned to cores: this process may run on fewer than %d\n", args.masters + w + 2);
  }

  const std::size_t n_sizes = sizes.size();
  std::vector<std::vector<double>> workers(n_sizes), plain(n_sizes), shares(n_sizes);
  for (int round = 1; round <= args.rounds; ++round) {
    for (std::size_t k = 0; k < n_sizes; ++k) {
      const int n = sizes[k];
      const char* noun = n == 1 ? "worker" : "workers";
      auto [group, gerr] = bench.RunWorkers(cluster, round, n);
      if (gerr) return Fail(textfmt::Sprintf("round %d, %d pipelined %s on the cluster", round, n, noun), gerr);
      auto [p, perr] = bench.RunPlain(cluster, n);
      if (perr) return Fail(textfmt::Sprintf("round %d, %d plain pipelined connections", round, n), perr);
      workers[k].push_back(group.messages_per_second);
      plain[k].push_back(p.messages_per_second);
      shares[k].push_back(group.messages_per_second / p.messages_per_second);
      out.Printf("round %d, N %d: %d %s %.0f msg/s (%.2f s), plain %d %.0f msg/s (%.2f s); %d / plain %d: %.2f\n",
                 round, n, n, noun, group.messages_per_second, group.seconds, n, p.messages_per_second, p.seconds,
                 n, n, shares[k].back());
    }
  }
  for (std::size_t k = 0; k < n_sizes; ++k) {
    const double pm = benchstats::Median(plain[k]);
    out.Printf("medians, N %d: %d %s %.0f msg/s, plain %d %.0f msg/s (%.0f commands/s)\n", sizes[k], sizes[k],
               sizes[k] == 1 ? "worker" : "workers", benchstats::Median(workers[k]), sizes[k], pm,
               pm * 2 * kUsersPerMessage);
  }
  for (std::size_t k = 0; k < n_sizes; ++k) {
    out.Printf("%d %s / plain %d: %s\n", sizes[k], sizes[k] == 1 ? "worker" : "workers", sizes[k],
               WithSpread(shares[k]));
  }
  std::vector<double> scale, plain_scale;
  for (int r = 0; r < args.rounds; ++r) {
    const auto i = static_cast<std::size_t>(r);
    scale.push_back(workers.back()[i] / workers.front()[i]);
    plain_scale.push_back(plain.back()[i] / plain.front()[i]);
  }
  out.Printf("%d workers / 1 worker: %s\n", w, WithSpread(scale));
  out.Printf("plain %d / plain 1: %s\n", w, WithSpread(plain_scale));
  out.Printf("ratio: %.2f\n", benchstats::Median(shares.back()));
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
  if (!args.cluster) {
    Bench bench(args, stack, *producer);
    return RunOneRedis(args, bench, OneRedis(stack, *watch));
  }

  testsupport::RedisClusterOptions options;
  options.masters = args.masters;
  options.replicas = 0;  // a replica would only take cores from the masters
  auto [cluster, cerr] = testsupport::RedisCluster::Start(options);
  if (cerr) return Fail("redis cluster", cerr);
  auto [cluster_watch, cwerr] = bench_scale::ClusterPlain::Connect(cluster->Seeds().front());
  if (cwerr) return Fail("redis cluster", cwerr);
  if (args.pipeline) {
    auto [cores, pin_err] = PinRoles(args, *cluster, cluster_watch->Masters());
    if (pin_err) return Fail("pinning", pin_err);
    Bench bench(args, stack, *producer, cores ? cores->workers : std::vector<int>{});
    return RunClusterPipeline(args, bench, OnCluster(*cluster, *cluster_watch), cores);
  }
  Bench bench(args, stack, *producer);
  return RunCluster(args, bench, OnCluster(*cluster, *cluster_watch), OneRedis(stack, *watch));
}
