// The worker end to end: N play-user messages of 4 distinct users are
// produced to a local mock cluster, then consumed by the worker process
// (bin/tablemates on a complete local stack), timed from the first key seen
// on the Redis server to DBSIZE == 4*N. In the same run:
//   (a) the synchronous Redis limit: the same commands with plain hiredis on
//       one connection, timed directly;
//   (b) a Python peer (confluent-kafka + redis-py) sending the same commands
//       one at a time, timed like the worker.
// The worker's memory is its VmHWM and its RssAnon (heap and stacks, without
// the shared libraries) just before the interrupt that stops it. CPU per
// message: the thread that runs (a); the worker's process over the window
// it is timed in (its start-up before the first key is printed apart, and
// the whole run beside it); (b)'s whole process, start-up included.
// Each round runs (b), (a), the worker, (a) again and (b) again, each consumer
// with a consumer group of its own, and compares the worker with the mean of
// the two (a) runs and with that of the two (b) runs around it; the last line is `ratio: X.XX`, the median over
// the rounds of the worker's messages per second over (a)'s.
//
// With --pipeline the run compares instead the worker with the pipelined
// recorder (recorder: pipeline: true, its own prefetch) against the default
// worker and against (c), a plain pipelined C consumer (bench_e2e_cpeer),
// each run right before and right after it on the same stack; the last
// line is the median over the rounds of pipelined / default. Where this
// process may run on at least four cores, Redis, the mock, the consumer
// under test and the producer each get one of their own; the run says which.
//
// With --latency the run produces instead at a steady rate (200 msg/s)
// while the worker runs and ages each message from its hand-over to the
// producer to its first key seen: p50 and p99 of the pipelined worker
// against the default one run before and after it; the last line is the
// median over the rounds of the p99s' ratio, pipelined / default.
//
// With --tls Redis listens on its TLS port only, with certificates made
// here: the worker runs with tls: true, (a) and (c) go over a minimal
// OpenSSL + hiredis-reader loop, (b) over redis-py's TLS; same rounds, same
// ratios. It goes with the default run and with --pipeline.
//
// With --admin the run compares instead the worker with its admin listener
// on and /metrics scraped every second against the worker without it, both
// running at once on two stacks that swap roles every round; the last line
// is the median over the rounds of on / off.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/args.h"
#include "bench/e2e/key_watch.h"
#include "bench/e2e/message_age.h"
#include "bench/e2e/pinning.h"
#include "bench/e2e/plain_redis.h"
#include "bench/e2e/proc_status.h"
#include "bench/e2e/redis_target.h"
#include "bench/e2e/scraper.h"
#include "bench/e2e/sync_baseline.h"
#include "bench/e2e/tls_redis.h"
#include "bench/e2e/workload.h"
#include "bench/stats/stats.h"
#include "platform/textfmt/textfmt.h"
#include "testing/net/ports.h"
#include "testing/process/process.h"
#include "testing/stack/stack.h"

#ifndef BENCH_E2E_CPEER
#define BENCH_E2E_CPEER "bench_e2e_cpeer"
#endif
#ifndef BENCH_E2E_PEER_SCRIPT
#define BENCH_E2E_PEER_SCRIPT "peer.py"
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kUsersPerMessage = 4;
// The mock cluster drops the oldest messages of a partition beyond about
// 25,000: a run takes a partition per 20,000 messages (two at least).
constexpr int kMessagesPerPartition = 20000;

int PartitionsFor(int messages) { return std::max(2, (messages + kMessagesPerPartition - 1) / kMessagesPerPartition); }

// Each message keyed by its number, so that they spread evenly.
errors::Error ProduceSpread(testsupport::Stack& stack, const bench_e2e::Workload& workload) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(workload.values.size());
  for (std::size_t i = 0; i < workload.values.size(); ++i) keyed.emplace_back(std::to_string(i), workload.values[i]);
  return stack.ProduceKeyed(keyed);
}

struct Result {
  double messages_per_second = 0;
  double seconds = 0;
  double cpu_seconds = 0;  // of the consumer: its process, or (a)'s thread
  double user_seconds = 0;  // the part of it in user mode
};

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// Processor time of the calling thread so far.
bench_e2e::CpuTimes ThreadCpuTimes() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return {Seconds(usage.ru_utime), Seconds(usage.ru_stime)};
}

// Processor time of the children waited for so far.
double ChildrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

int Fail(const std::string& what, const errors::Error& err) {
  std::fprintf(stderr, "bench_e2e: %s: %s\n", what.c_str(), err.Text().c_str());
  return 1;
}

std::string Tail(const std::string& text, std::size_t n = 2000) {
  return text.size() > n ? "..." + text.substr(text.size() - n) : text;
}

void DumpOutput(const char* who, const testsupport::Process& p) {
  std::fprintf(stderr, "---- %s stdout\n%s\n---- %s stderr\n%s\n", who, Tail(p.Stdout()).c_str(), who,
               Tail(p.Stderr()).c_str());
}

errors::Result<Result> RunBaseline(const bench_e2e::RedisTarget& target, const bench_e2e::Workload& workload) {
  auto [conn, err] = target.Connect();
  if (err) return {{}, err};
  const auto start = Clock::now();
  const bench_e2e::CpuTimes cpu_start = ThreadCpuTimes();
  if (auto run_err = bench_e2e::RunSyncBaseline(*conn, workload)) return {{}, run_err};
  const bench_e2e::CpuTimes cpu_end = ThreadCpuTimes();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {{static_cast<double>(workload.users.size()) / seconds, seconds, cpu_end.Total() - cpu_start.Total(),
           cpu_end.user - cpu_start.user},
          errors::Error{}};
}

// on_open: called when the window opens (the first key seen); on_poll:
// after every poll that does not end the watch.
errors::Result<Result> Watch(bench_e2e::PlainRedis& watch, testsupport::Process& consumer,
                                                     long long keys, int poll_ms,
                                                     std::function<void()> on_open = nullptr,
                                                     std::function<void()> on_poll = nullptr) {
  bench_e2e::WatchOptions options;
  options.interval = std::chrono::milliseconds(poll_ms);
  options.on_open = std::move(on_open);
  auto [window, err] = bench_e2e::WatchKeys(
      watch, keys,
      [&] {
        if (on_poll) on_poll();
        return !consumer.Wait(0ms).has_value();
      },
      options);
  if (err) return {{}, err};
  return {{window.MessagesPerSecond(keys, kUsersPerMessage), window.Seconds()}, errors::Error{}};
}

struct WorkerResult {
  Result result;
  long long peak_rss_kib = 0;
  long long anon_rss_kib = 0;  // at the end of the run
  long long peak_anon_rss_kib = 0;  // the highest read at each poll of the run
  double cpu_seconds = 0;   // of the worker process, start-up included
  double user_seconds = 0;  // the part of it in user mode
  // Of the same process up to the first key seen: its start-up, and the few
  // messages written before the window opened.
  double startup_cpu_seconds = 0;
  double startup_user_seconds = 0;
  long long messages_in_window = 0;  // all of them, the start-up at zero, when none came after it
  int scrapes = 0;  // with the admin listener on

  // From the first key seen to the last, per message handled in that
  // window: the same stretch the worker's rate is timed over.
  double WindowCpuPerMessage() const { return (cpu_seconds - startup_cpu_seconds) / WindowMessages(); }
  double WindowUserPerMessage() const { return (user_seconds - startup_user_seconds) / WindowMessages(); }
  double WindowMessages() const { return static_cast<double>(std::max(messages_in_window, 1LL)); }
};

// admin: "" for none, else the address of the worker's admin listener,
// scraped every second while the worker runs.
// extra: appended to the configuration document.
// target: where the worker reaches Redis; no port: the stack's own.
errors::Result<WorkerResult> RunWorker(testsupport::Stack& stack, bench_e2e::PlainRedis& watch, long long keys,
                                                 const std::string& group, int poll_ms,
                                                 const std::string& admin = "", const std::string& extra = "",
                                                 const std::vector<std::string>& launcher = {},
                                                 const bench_e2e::RedisTarget& target = {}) {
  testsupport::StackSettings settings;  // log level 2 on standard output: no per-message lines
  settings.group = group;
  settings.extra = extra;
  if (target.port != 0) {
    settings.redis_addr = target.Address();
    settings.redis_keys = target.WorkerKeys();
  }
  stack.Publish(settings);
  std::map<std::string, std::string> env;
  if (!admin.empty()) env["TABLEMATES_ADMIN_ADDR"] = admin;
  auto worker = stack.StartWorker(env, launcher);
  if (!worker->Started()) return {{}, errors::New("cannot start the worker: " + worker->Stderr())};
  std::unique_ptr<bench_e2e::Scraper> scraper;
  if (!admin.empty()) scraper = std::make_unique<bench_e2e::Scraper>(admin, 1s);
  bench_e2e::CpuTimes at_open;
  long long keys_at_open = 0;
  long long peak_anon = 0;
  auto [result, err] = Watch(watch, *worker, keys, poll_ms, [&] {
    // A failed read leaves the start-up at zero: the whole run is counted.
    // Keys are read after the time: a message written in between counts
    // as before the window, its processor time as in it.
    at_open = bench_e2e::CpuTimesOf(worker->Pid()).value;
    keys_at_open = watch.DBSize().value;
  }, [&] { peak_anon = std::max(peak_anon, bench_e2e::AnonRssKiB(worker->Pid()).value); });
  if (err) {
    DumpOutput("worker", *worker);
    return {{}, err};
  }
  const int scrapes = scraper ? scraper->Scrapes() : 0;
  scraper.reset();
  auto [rss, rss_err] = bench_e2e::PeakRssKiB(worker->Pid());
  if (rss_err) return {{}, rss_err};
  auto [anon, anon_err] = bench_e2e::AnonRssKiB(worker->Pid());
  if (anon_err) return {{}, anon_err};
  auto [cpu, cpu_err] = bench_e2e::CpuTimesOf(worker->Pid());
  if (cpu_err) return {{}, cpu_err};
  worker->Signal(SIGINT);
  const auto status = worker->Wait(30s);
  if (!status || *status != 0) {
    DumpOutput("worker", *worker);
    return {{}, errors::New(status ? textfmt::Sprintf("the worker exited with status %d", *status)
                                   : std::string("the worker did not stop within 30 s of SIGINT"))};
  }
  WorkerResult out{result, rss, anon, std::max(peak_anon, anon), cpu.Total(), cpu.user};
  out.messages_in_window = (keys - keys_at_open) / kUsersPerMessage;
  if (out.messages_in_window > 0) {
    out.startup_cpu_seconds = at_open.Total();
    out.startup_user_seconds = at_open.user;
  } else {
    out.messages_in_window = keys / kUsersPerMessage;  // all written before the window opened: the whole run
  }
  out.scrapes = scrapes;
  return {out, errors::Error{}};
}

std::string Group(const char* who, int round) {
  return textfmt::Sprintf("bench-e2e-%s-%d-%d", who, static_cast<int>(::getpid()), round);
}

// The process id the Redis server gives in INFO.
errors::Result<pid_t> RedisPid(bench_e2e::PlainRedis& watch) {
  auto [reply, err] = watch.Command({"INFO", "server"});
  if (err) return {0, err};
  const std::string text(reply->str, reply->len);
  const auto at = text.find("process_id:");
  if (at == std::string::npos) return {0, errors::New("no process_id in INFO server")};
  return {static_cast<pid_t>(std::stol(text.substr(at + 11))), errors::Error{}};
}

// Redis, the mock with the producer's client, and this thread each on a
// core of their own, the consumer under test on a fourth; none when the
// process may run on fewer than four cores.
errors::Result<std::optional<bench_e2e::Cores>> PinRoles(bench_e2e::PlainRedis& watch) {
  const std::optional<bench_e2e::Cores> cores = bench_e2e::PickCores();
  if (!cores) return {std::nullopt, errors::Error{}};
  auto [redis_pid, err] = RedisPid(watch);
  if (err) return {std::nullopt, err};
  if (auto pin_err = bench_e2e::PinProcess(redis_pid, cores->redis)) return {std::nullopt, pin_err};
  if (auto pin_err = bench_e2e::PinProcess(::getpid(), cores->mock)) return {std::nullopt, pin_err};
  if (auto pin_err = bench_e2e::PinThisThread(cores->producer)) return {std::nullopt, pin_err};
  return {cores, errors::Error{}};
}

void PrintPinning(const std::optional<bench_e2e::Cores>& cores, cli::Output& out) {
  if (!cores) {
    out.Printf("roles not pinned to cores: this process may run on fewer than 4\n");
    return;
  }
  out.Printf("roles pinned: Redis on core %d, the mock and the producer's client on %d, the consumer under\n"
             "test on %d, this process's main thread (producing, then polling DBSIZE) on %d\n",
             cores->redis, cores->mock, cores->consumer, cores->producer);
}

// The worker with the admin listener on and scraped against off, both at
// once on two stacks of their own, so that whatever else the machine does
// slows both alike; the stacks swap roles every round.
int RunAdminComparison(testsupport::Stack& stack, bench_e2e::PlainRedis& watch, const bench_e2e::Args& args,
                       const bench_e2e::Workload& workload, cli::Output& out) {
  const long long keys = workload.Keys();
  testsupport::Stack other(PartitionsFor(args.messages));
  if (!other.Ready()) return Fail("second local stack", errors::New(other.Error()));
  if (auto err = ProduceSpread(other, workload)) return Fail("produce", err);
  auto [other_watch, werr] = bench_e2e::PlainRedis::Connect("127.0.0.1", other.Redis().Port());
  if (werr) return Fail("redis", werr);
  testsupport::Stack* const stacks[] = {&stack, &other};
  bench_e2e::PlainRedis* const watches[] = {&watch, other_watch.get()};

  out.Printf("%d messages of %d users (%d keys) on each of two stacks, produced before the workers start;\n",
             args.messages, kUsersPerMessage, keys);
  out.Printf("two workers at once, one with TABLEMATES_ADMIN_ADDR set and /metrics scraped every second,\n");
  out.Printf("each timed from the first key seen to DBSIZE == %d\n", keys);
  out.Printf("%-6s %-8s %12s %12s %9s %8s %14s %14s\n", "round", "on at", "off msg/s", "on msg/s", "on/off",
             "scrapes", "off CPU us/msg", "on CPU us/msg");
  std::fflush(stdout);
  std::vector<double> off_rates, on_rates, ratios, cpu_ratios;
  for (int round = 1; round <= args.rounds; ++round) {
    const int on_side = round % 2;
    WorkerResult results[2];
    errors::Error errs[2];
    {
      std::vector<std::jthread> runs;
      for (int side = 0; side < 2; ++side) {
        runs.emplace_back([&, side] {
          if ((errs[side] = watches[side]->FlushAll())) return;
          const bool on = side == on_side;
          const std::string admin = on ? testsupport::FreeLoopbackAddress() : "";
          auto [r, err] = RunWorker(*stacks[side], *watches[side], keys, Group(on ? "on" : "off", round),
                                    args.poll_ms, admin);
          results[side] = r;
          errs[side] = err;
        });
      }
    }
    for (int side = 0; side < 2; ++side) {
      if (errs[side]) return Fail(side == on_side ? "worker with the admin listener" : "worker", errs[side]);
    }
    const WorkerResult& on = results[on_side];
    const WorkerResult& off = results[1 - on_side];
    const double ratio = on.result.messages_per_second / off.result.messages_per_second;
    const double off_cpu = off.cpu_seconds * 1e6 / args.messages;
    const double on_cpu = on.cpu_seconds * 1e6 / args.messages;
    out.Printf("%-6d %-8s %12.0f %12.0f %9.2f %8d %14.1f %14.1f\n", round, on_side == 0 ? "stack 1" : "stack 2",
               off.result.messages_per_second, on.result.messages_per_second, ratio, on.scrapes, off_cpu, on_cpu);
    std::fflush(stdout);
    off_rates.push_back(off.result.messages_per_second);
    on_rates.push_back(on.result.messages_per_second);
    ratios.push_back(ratio);
    cpu_ratios.push_back(on_cpu / off_cpu);
  }
  const benchstats::Summary ratio = benchstats::Summarize(ratios);
  out.Printf("medians: off %.0f msg/s, on %.0f msg/s; on/off from %.2f to %.2f\n",
             benchstats::Median(off_rates), benchstats::Median(on_rates), ratio.min, ratio.max);
  out.Printf("worker CPU per message, on / off: median %.2f\n", benchstats::Median(cpu_ratios));
  out.Printf("ratio: %.2f\n", ratio.median);
  return out.Status();
}

// (c), the plain pipelined consumer, timed like the worker; its processor
// time in the window is that of the whole process less its start-up, read
// when the window opens.
errors::Result<WorkerResult> RunCPeer(testsupport::Stack& stack, bench_e2e::PlainRedis& watch,
                                      const bench_e2e::Args& args, long long keys, const std::string& group,
                                      const std::vector<std::string>& launcher,
                                      const bench_e2e::RedisTarget& target) {
  testsupport::Process::Options options;
  options.argv = launcher;
  options.argv.insert(options.argv.end(), {args.cpeer.empty() ? std::string(BENCH_E2E_CPEER) : args.cpeer,
                                           "--bootstrap", stack.Kafka().Bootstraps(), "--topic",
                                           testsupport::Stack::kTopic, "--group", group, "--redis",
                                           target.Address(), "--messages", std::to_string(args.messages)});
  for (const std::string& a : target.PeerArgs()) options.argv.push_back(a);
  const double cpu_before = ChildrenCpuSeconds();
  testsupport::Process peer(std::move(options));
  if (!peer.Started()) return {{}, errors::New("cannot start (c): " + peer.Stderr())};
  bench_e2e::CpuTimes at_open;
  long long keys_at_open = 0;
  auto [result, err] = Watch(watch, peer, keys, args.poll_ms, [&] {
    at_open = bench_e2e::CpuTimesOf(peer.Pid()).value;
    keys_at_open = watch.DBSize().value;
  });
  const auto status = peer.Wait(30s);
  if (err || !status || *status != 0) {
    DumpOutput("(c)", peer);
    if (err) return {{}, err};
    return {{}, errors::New(status ? textfmt::Sprintf("(c) exited with status %d", *status)
                                   : std::string("(c) did not exit after its last message"))};
  }
  WorkerResult out{result};
  out.cpu_seconds = ChildrenCpuSeconds() - cpu_before;
  out.messages_in_window = (keys - keys_at_open) / kUsersPerMessage;
  if (out.messages_in_window > 0) {
    out.startup_cpu_seconds = at_open.Total();
  } else {
    out.messages_in_window = keys / kUsersPerMessage;
  }
  return {out, errors::Error{}};
}

// The pipelined worker against the default worker and against (c), each
// run right before and right after it.
int RunPipelineComparison(testsupport::Stack& stack, bench_e2e::PlainRedis& watch, const bench_e2e::Args& args,
                          const bench_e2e::Workload& workload, const bench_e2e::RedisTarget& target,
                          cli::Output& out) {
  const long long keys = workload.Keys();
  out.Printf("%d messages of %d users (%d keys), produced before the consumers start; each consumer timed\n",
             args.messages, kUsersPerMessage, keys);
  out.Printf("from the first key seen to DBSIZE == %d; per round default, (c), pipelined, (c), default:\n", keys);
  out.Printf("the pipelined worker (recorder: pipeline: true) against the mean of the default worker and\n");
  out.Printf("against that of (c), the plain pipelined C consumer with the same consumer settings, around it\n");
  auto [cores, pin_err] = PinRoles(watch);
  if (pin_err) return Fail("pinning", pin_err);
  PrintPinning(cores, out);
  const std::vector<std::string> launcher = cores ? bench_e2e::PinnedLauncher(cores->consumer)
                                                  : std::vector<std::string>{};
  out.Printf("CPU per message: each consumer's process over its timed window; pip MiB: the pipelined worker's\n");
  out.Printf("RssAnon, the highest read at the polls of its run\n");
  out.Printf("%-6s %11s %11s %11s %8s %8s %10s %10s %10s %9s\n", "round", "def msg/s", "(c) msg/s", "pip msg/s",
             "pip/def", "pip/(c)", "def us/msg", "(c) us/msg", "pip us/msg", "pip MiB");
  std::fflush(stdout);
  std::vector<double> to_default, to_c, cpu_to_default, cpu_to_c, defaults, cs, pipelined, cpu_default, cpu_c,
      cpu_pipelined;
  long long anon = 0, anon_end = 0, default_anon = 0;
  const auto run = [&](const char* who, int round, const std::string& extra, WorkerResult* r) -> errors::Error {
    if (auto err = watch.FlushAll()) return err;
    auto [result, err] = RunWorker(stack, watch, keys, Group(who, round), args.poll_ms, "", extra, launcher, target);
    *r = result;
    return err;
  };
  const auto run_c = [&](const char* who, int round, WorkerResult* r) -> errors::Error {
    if (auto err = watch.FlushAll()) return err;
    auto [result, err] = RunCPeer(stack, watch, args, keys, Group(who, round), launcher, target);
    *r = result;
    return err;
  };
  const auto mean_rate = [](const WorkerResult& a, const WorkerResult& b) {
    return (a.result.messages_per_second + b.result.messages_per_second) / 2;
  };
  const auto mean_cpu = [](const WorkerResult& a, const WorkerResult& b) {
    return (a.WindowCpuPerMessage() + b.WindowCpuPerMessage()) / 2 * 1e6;
  };
  for (int round = 1; round <= args.rounds; ++round) {
    WorkerResult before, c_before, pip, c_after, after;
    if (auto err = run("default", round, "", &before)) return Fail("default worker", err);
    if (auto err = run_c("c", round, &c_before)) return Fail("(c)", err);
    if (auto err = run("pipelined", round, "recorder:\n  pipeline: true\n", &pip)) {
      return Fail("pipelined worker", err);
    }
    if (auto err = run_c("c-after", round, &c_after)) return Fail("(c)", err);
    if (auto err = run("default-after", round, "", &after)) return Fail("default worker", err);
    const double def = mean_rate(before, after);
    const double c = mean_rate(c_before, c_after);
    const double def_cpu = mean_cpu(before, after);
    const double c_cpu = mean_cpu(c_before, c_after);
    const double pip_cpu = pip.WindowCpuPerMessage() * 1e6;
    to_default.push_back(pip.result.messages_per_second / def);
    to_c.push_back(pip.result.messages_per_second / c);
    cpu_to_default.push_back(pip_cpu / def_cpu);
    cpu_to_c.push_back(pip_cpu / c_cpu);
    defaults.push_back(def);
    cs.push_back(c);
    pipelined.push_back(pip.result.messages_per_second);
    cpu_default.push_back(def_cpu);
    cpu_c.push_back(c_cpu);
    cpu_pipelined.push_back(pip_cpu);
    anon = std::max(anon, pip.peak_anon_rss_kib);
    anon_end = std::max(anon_end, pip.anon_rss_kib);
    default_anon = std::max({default_anon, before.peak_anon_rss_kib, after.peak_anon_rss_kib});
    out.Printf("%-6d %11.0f %11.0f %11.0f %8.2f %8.2f %10.1f %10.1f %10.1f %9.1f\n", round, def, c,
               pip.result.messages_per_second, to_default.back(), to_c.back(), def_cpu, c_cpu, pip_cpu,
               static_cast<double>(pip.peak_anon_rss_kib) / 1024);
    std::fflush(stdout);
  }
  const benchstats::Summary ratio = benchstats::Summarize(to_default);
  const benchstats::Summary c_ratio = benchstats::Summarize(to_c);
  const benchstats::Summary cpu = benchstats::Summarize(cpu_to_default);
  const benchstats::Summary c_cpu = benchstats::Summarize(cpu_to_c);
  out.Printf("medians: default %.0f msg/s, (c) %.0f msg/s, pipelined %.0f msg/s\n", benchstats::Median(defaults),
             benchstats::Median(cs), benchstats::Median(pipelined));
  out.Printf("CPU per message, medians: default %.1f us, (c) %.1f us, pipelined %.1f us\n",
             benchstats::Median(cpu_default), benchstats::Median(cpu_c), benchstats::Median(cpu_pipelined));
  out.Printf("CPU per message, pipelined / default: %.2f (per round %.2f-%.2f); pipelined / (c): %.2f "
             "(per round %.2f-%.2f)\n",
             cpu.median, cpu.min, cpu.max, c_cpu.median, c_cpu.min, c_cpu.max);
  out.Printf("RssAnon, highest round: pipelined %.1f MiB while it ran, %.1f MiB at the end; default %.1f MiB "
             "while it ran\n",
             static_cast<double>(anon) / 1024, static_cast<double>(anon_end) / 1024,
             static_cast<double>(default_anon) / 1024);
  out.Printf("pipelined / (c): %.2f (per round %.2f-%.2f)\n", c_ratio.median, c_ratio.min, c_ratio.max);
  out.Printf("pipelined / default: %.2f (per round %.2f-%.2f)\n", ratio.median, ratio.min, ratio.max);
  out.Printf("ratio: %.2f\n", ratio.median);
  return out.Status();
}

// One worker at a steady rate: started, caught up with what the topic
// already holds (a marker message seen), then the ages of its messages.
errors::Result<std::vector<double>> RunForAges(testsupport::Stack& stack, bench_e2e::PlainRedis& watch,
                                               const bench_e2e::Args& args, const std::string& group,
                                               const std::string& extra, const std::vector<std::string>& launcher) {
  testsupport::StackSettings settings;
  settings.group = group;
  settings.extra = extra;
  if (args.fetch_wait_ms > 0) settings.kafka_extra = textfmt::Sprintf("  fetch_wait_max_ms: %d\n", args.fetch_wait_ms);
  stack.Publish(settings);
  auto worker = stack.StartWorker({}, launcher);
  if (!worker->Started()) return {{}, errors::New("cannot start the worker: " + worker->Stderr())};
  // Two users: a user named alone writes no key.
  const bench_e2e::Workload marker = bench_e2e::FromUserLists({{group + "-marker", group + "-marker-2"}});
  if (auto err = stack.Produce(marker.values)) return {{}, err};
  const auto deadline = Clock::now() + 90s;
  for (;;) {
    auto [reply, err] = watch.Command({"EXISTS", "playUser_" + group + "-marker"});
    if (err) return {{}, err};
    if (reply->integer == 1) break;
    if (Clock::now() > deadline || worker->Wait(0ms).has_value()) {
      DumpOutput("worker", *worker);
      return {{}, errors::New("the worker did not write the marker message within 90 s")};
    }
    std::this_thread::sleep_for(10ms);
  }
  std::vector<std::vector<std::string>> lists;
  for (int i = 0; i < args.messages; ++i) {
    std::vector<std::string> users;
    for (int u = 1; u <= kUsersPerMessage; ++u) users.push_back(textfmt::Sprintf("%s-%d_%d", group, i, u));
    lists.push_back(std::move(users));
  }
  bench_e2e::AgeOptions options;
  options.rate = args.rate;
  options.redis_port = stack.Redis().Port();
  auto [ages, err] = bench_e2e::MeasureAges(stack, bench_e2e::FromUserLists(std::move(lists)), options);
  worker->Signal(SIGINT);
  const auto status = worker->Wait(30s);
  if (err) return {{}, err};
  if (!status || *status != 0) {
    DumpOutput("worker", *worker);
    return {{}, errors::New("the worker did not stop cleanly after SIGINT")};
  }
  return {ages, errors::Error{}};
}

// The message age at a steady rate, the pipelined worker against the
// default one run before and after it.
int RunLatencyComparison(testsupport::Stack& stack, bench_e2e::PlainRedis& watch, const bench_e2e::Args& args,
                         cli::Output& out) {
  out.Printf("%d messages of %d users per worker at %d msg/s, each aged from its hand-over to the producer\n",
             args.messages, kUsersPerMessage, args.rate);
  out.Printf("to its first key seen; per round default, pipelined, default; fetch_wait_max_ms %s\n",
             args.fetch_wait_ms > 0 ? std::to_string(args.fetch_wait_ms) : std::string("not given"));
  auto [cores, pin_err] = PinRoles(watch);
  if (pin_err) return Fail("pinning", pin_err);
  PrintPinning(cores, out);
  const std::vector<std::string> launcher = cores ? bench_e2e::PinnedLauncher(cores->consumer)
                                                  : std::vector<std::string>{};
  out.Printf("%-6s %12s %12s %12s %12s %9s %9s\n", "round", "def p50 ms", "def p99 ms", "pip p50 ms", "pip p99 ms",
             "p50 p/d", "p99 p/d");
  std::fflush(stdout);
  std::vector<double> p50s, p99s, def50, def99, pip50, pip99;
  for (int round = 1; round <= args.rounds; ++round) {
    double q[3][2];
    const char* const who[] = {"age-default", "age-pipelined", "age-default-after"};
    for (int run = 0; run < 3; ++run) {
      auto [ages, err] = RunForAges(stack, watch, args, Group(who[run], round),
                                    run == 1 ? "recorder:\n  pipeline: true\n" : "", launcher);
      if (err) return Fail(who[run], err);
      q[run][0] = bench_e2e::Quantile(ages, 0.5);
      q[run][1] = bench_e2e::Quantile(ages, 0.99);
    }
    const double d50 = (q[0][0] + q[2][0]) / 2, d99 = (q[0][1] + q[2][1]) / 2;
    def50.push_back(d50);
    def99.push_back(d99);
    pip50.push_back(q[1][0]);
    pip99.push_back(q[1][1]);
    p50s.push_back(q[1][0] / d50);
    p99s.push_back(q[1][1] / d99);
    out.Printf("%-6d %12.2f %12.2f %12.2f %12.2f %9.2f %9.2f\n", round, d50, d99, q[1][0], q[1][1], p50s.back(),
               p99s.back());
    std::fflush(stdout);
  }
  const benchstats::Summary r50 = benchstats::Summarize(p50s);
  const benchstats::Summary r99 = benchstats::Summarize(p99s);
  out.Printf("medians: default p50 %.2f ms, p99 %.2f ms; pipelined p50 %.2f ms, p99 %.2f ms\n",
             benchstats::Median(def50), benchstats::Median(def99), benchstats::Median(pip50),
             benchstats::Median(pip99));
  out.Printf("pipelined / default: p50 %.2f (per round %.2f-%.2f), p99 %.2f (per round %.2f-%.2f)\n", r50.median,
             r50.min, r50.max, r99.median, r99.min, r99.max);
  out.Printf("ratio: %.2f\n", r99.median);
  return out.Status();
}

errors::Result<Result> RunPeer(testsupport::Stack& stack, bench_e2e::PlainRedis& watch, const bench_e2e::Args& args,
                                         long long keys, const std::string& run,
                                         const std::vector<std::string>& launcher,
                                         const bench_e2e::RedisTarget& target) {
  testsupport::Process::Options options;
  options.argv = launcher;
  options.argv.insert(options.argv.end(), {args.python,
                  args.peer.empty() ? std::string(BENCH_E2E_PEER_SCRIPT) : args.peer,
                  "--bootstrap", stack.Kafka().Bootstraps(),
                  "--topic", testsupport::Stack::kTopic,
                  "--group", textfmt::Sprintf("bench-e2e-peer-%d-%s", static_cast<int>(::getpid()), run),
                  "--redis", target.Address(),
                  "--messages", std::to_string(args.messages)});
  for (const std::string& a : target.PeerArgs()) options.argv.push_back(a);
  const double cpu_before = ChildrenCpuSeconds();
  testsupport::Process peer(std::move(options));
  if (!peer.Started()) return {{}, errors::New("cannot start the peer: " + peer.Stderr())};
  auto [result, err] = Watch(watch, peer, keys, args.poll_ms);
  const auto status = peer.Wait(30s);
  result.cpu_seconds = ChildrenCpuSeconds() - cpu_before;
  if (err || !status || *status != 0) {
    DumpOutput("peer", peer);
    if (err) return {{}, err};
    return {{}, errors::New(status ? textfmt::Sprintf("the peer exited with status %d", *status)
                                   : std::string("the peer did not exit after its last message"))};
  }
  return {result, errors::Error{}};
}

struct Round {
  Result baseline;
  WorkerResult worker;
  Result peer;
};

template <class F>
benchstats::Summary SummaryOf(const std::vector<Round>& rounds, F f) {
  std::vector<double> v;
  for (const Round& r : rounds) v.push_back(f(r));
  return benchstats::Summarize(std::move(v));
}

template <class F>
double MedianOf(const std::vector<Round>& rounds, F f) {
  return SummaryOf(rounds, f).median;
}

}  // namespace

int main(int argc, char** argv) {
  auto [args, arg_err] = bench_e2e::ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (arg_err) return cli::Fail(bench_e2e::kTool, arg_err.Text());
  if (const auto status = cli::Answer(bench_e2e::kTool, args.request)) return *status;

  // --latency produces as it goes, three workers a round.
  testsupport::Stack stack(PartitionsFor(args.latency ? (args.messages + 1) * 3 * args.rounds : args.messages));
  if (!stack.Ready()) return Fail("local stack", errors::New(stack.Error()));
  if (args.latency) {
    auto [watch, werr] = bench_e2e::PlainRedis::Connect("127.0.0.1", stack.Redis().Port());
    if (werr) return Fail("redis", werr);
    cli::Output out(bench_e2e::kTool);
    return RunLatencyComparison(stack, *watch, args, out);
  }
  const bench_e2e::Workload workload = bench_e2e::MakeWorkload(args.messages, kUsersPerMessage);
  const long long keys = workload.Keys();
  // Every consumer reads the whole topic with a group of its own.
  if (auto err = ProduceSpread(stack, workload)) return Fail("produce", err);

  bench_e2e::RedisTarget target;
  target.port = stack.Redis().Port();
  std::unique_ptr<bench_e2e::TlsRedis> tls;
  if (args.tls) {
    auto [started, tls_err] = bench_e2e::TlsRedis::Start(stack);
    if (tls_err) return Fail("redis over tls", tls_err);
    tls = std::move(started);
    target = tls->Target();
  }
  auto [watch, werr] = target.Connect();
  if (werr) return Fail("redis", werr);

  cli::Output out(bench_e2e::kTool);
  if (args.tls) {
    out.Printf("over TLS: Redis on its TLS port %d only, certificates made here; the worker with tls: true,\n"
               "(a) and (c) over a minimal OpenSSL + hiredis-reader loop, (b) with redis-py over TLS\n",
               target.port);
  }
  if (args.admin) return RunAdminComparison(stack, *watch, args, workload, out);
  if (args.pipeline) return RunPipelineComparison(stack, *watch, args, workload, target, out);

  out.Printf("%d messages of %d users (%d keys), produced before the consumers start;\n", args.messages,
             kUsersPerMessage, keys);
  out.Printf("worker and (b) timed from the first key seen to DBSIZE == %d (polled every %d ms);\n", keys,
             args.poll_ms);
  out.Printf("(a) timed directly; (a) and (b) each the mean of a run before and a run after the worker\n");
  out.Printf("CPU per message: (a)'s thread; the worker's process from the first key seen, its start-up\n");
  out.Printf("before that apart; (b)'s process, start-up included\n");
  auto [cores, pin_err] = PinRoles(*watch);
  if (pin_err) return Fail("pinning", pin_err);
  PrintPinning(cores, out);
  if (cores) out.Printf("(a) runs on the main thread's core, (b) on the consumer's\n");
  const std::vector<std::string> launcher = cores ? bench_e2e::PinnedLauncher(cores->consumer)
                                                  : std::vector<std::string>{};
  out.Printf("%-6s %12s %12s %12s %11s %11s %11s %11s %24s %14s\n", "round", "(a) msg/s", "worker msg/s",
             "(b) msg/s", "worker/(a)", "worker/(b)", "worker MiB", "anon MiB", "CPU us/msg (a) wkr (b)",
             "wkr start ms");
  std::fflush(stdout);
  // (a) runs right before and right after the worker, which is compared
  // with their mean, so that a drift of the machine's speed hits both alike.
  const auto baseline = [&](Result* measured) -> errors::Error {
    if (auto err = watch->FlushAll()) return err;
    auto [result, err] = RunBaseline(target, workload);
    if (err) return err;
    if (auto [n, size_err] = watch->DBSize(); size_err || n != keys) {
      return size_err ? size_err : textfmt::Errorf(errors::Kind::kFailed, "%d keys, want %d", n, keys);
    }
    *measured = result;
    return {};
  };
  // (b) too runs before and after the worker, and counts as their mean.
  const auto peer = [&](int round, const char* when, Result* measured) -> errors::Error {
    if (auto err = watch->FlushAll()) return err;
    auto [result, err] = RunPeer(stack, *watch, args, keys, textfmt::Sprintf("%d-%s", round, when), launcher, target);
    if (err) return err;
    *measured = result;
    return {};
  };
  std::vector<Round> rounds;
  for (int round = 1; round <= args.rounds; ++round) {
    Round r;
    Result before, after, peer_before;
    if (auto err = peer(round, "before", &peer_before)) return Fail("(b) python peer", err);
    if (auto err = baseline(&before)) return Fail("(a) hiredis baseline", err);

    if (auto err = watch->FlushAll()) return Fail("FLUSHALL", err);
    auto [worker, worker_err] =
        RunWorker(stack, *watch, keys, Group("worker", round), args.poll_ms, "", "", launcher, target);
    if (worker_err) return Fail("worker", worker_err);
    r.worker = worker;

    if (auto err = baseline(&after)) return Fail("(a) hiredis baseline", err);
    r.baseline.messages_per_second = (before.messages_per_second + after.messages_per_second) / 2;
    r.baseline.seconds = (before.seconds + after.seconds) / 2;
    r.baseline.cpu_seconds = (before.cpu_seconds + after.cpu_seconds) / 2;
    r.baseline.user_seconds = (before.user_seconds + after.user_seconds) / 2;

    Result peer_after;
    if (auto err = peer(round, "after", &peer_after)) return Fail("(b) python peer", err);
    r.peer.messages_per_second = (peer_before.messages_per_second + peer_after.messages_per_second) / 2;
    r.peer.seconds = (peer_before.seconds + peer_after.seconds) / 2;
    r.peer.cpu_seconds = (peer_before.cpu_seconds + peer_after.cpu_seconds) / 2;

    const double w = r.worker.result.messages_per_second;
    const double per_message = 1e6 / args.messages;
    out.Printf("%-6d %12.0f %12.0f %12.0f %11.2f %11.2f %11.1f %11.1f %8.0f %7.0f %7.0f %14.0f\n", round,
               r.baseline.messages_per_second, w, r.peer.messages_per_second, w / r.baseline.messages_per_second,
               w / r.peer.messages_per_second, static_cast<double>(r.worker.peak_rss_kib) / 1024,
               static_cast<double>(r.worker.anon_rss_kib) / 1024, r.baseline.cpu_seconds * per_message,
               r.worker.WindowCpuPerMessage() * 1e6, r.peer.cpu_seconds * per_message,
               r.worker.startup_cpu_seconds * 1e3);
    std::fflush(stdout);
    rounds.push_back(r);
  }

  const double a = MedianOf(rounds, [](const Round& r) { return r.baseline.messages_per_second; });
  const double w = MedianOf(rounds, [](const Round& r) { return r.worker.result.messages_per_second; });
  const double b = MedianOf(rounds, [](const Round& r) { return r.peer.messages_per_second; });
  const benchstats::Summary to_a =
      SummaryOf(rounds, [](const Round& r) { return r.worker.result.messages_per_second / r.baseline.messages_per_second; });
  const double to_b =
      MedianOf(rounds, [](const Round& r) { return r.worker.result.messages_per_second / r.peer.messages_per_second; });
  long long rss = 0, anon = 0;
  for (const Round& r : rounds) {
    rss = std::max(rss, r.worker.peak_rss_kib);
    anon = std::max(anon, r.worker.anon_rss_kib);
  }
  const double per_message = 1e6 / args.messages;
  const double cpu_a = MedianOf(rounds, [](const Round& r) { return r.baseline.cpu_seconds; }) * per_message;
  const double cpu_w = MedianOf(rounds, [](const Round& r) { return r.worker.WindowCpuPerMessage(); }) * 1e6;
  const double cpu_b = MedianOf(rounds, [](const Round& r) { return r.peer.cpu_seconds; }) * per_message;
  const double messages = args.messages;
  const benchstats::Summary cpu_to_a = SummaryOf(rounds, [messages](const Round& r) {
    return r.worker.WindowCpuPerMessage() / (r.baseline.cpu_seconds / messages);
  });
  const double user_a = MedianOf(rounds, [](const Round& r) { return r.baseline.user_seconds; }) * per_message;
  const double user_w = MedianOf(rounds, [](const Round& r) { return r.worker.WindowUserPerMessage(); }) * 1e6;
  const double system_a =
      MedianOf(rounds, [](const Round& r) { return r.baseline.cpu_seconds - r.baseline.user_seconds; }) * per_message;
  const double system_w = MedianOf(rounds, [](const Round& r) {
                            return r.worker.WindowCpuPerMessage() - r.worker.WindowUserPerMessage();
                          }) * 1e6;
  const double startup_ms = MedianOf(rounds, [](const Round& r) { return r.worker.startup_cpu_seconds; }) * 1e3;
  const double whole_w = MedianOf(rounds, [](const Round& r) { return r.worker.cpu_seconds; }) * per_message;
  const benchstats::Summary whole_to_a =
      SummaryOf(rounds, [](const Round& r) { return r.worker.cpu_seconds / r.baseline.cpu_seconds; });

  out.Printf("medians: (a) %.0f msg/s (%.0f commands/s), worker %.0f msg/s, (b) %.0f msg/s\n", a,
             a * 2 * kUsersPerMessage, w, b);
  out.Printf("worker / (b): %.2f\n", to_b);
  out.Printf("worker peak RSS (VmHWM, highest round): %.1f MiB, of it anonymous (RssAnon): %.1f MiB\n",
             static_cast<double>(rss) / 1024, static_cast<double>(anon) / 1024);
  out.Printf("CPU per message, medians: (a) %.0f us, worker %.0f us, (b) %.0f us; worker / (a): %.2f "
             "(per round %.2f-%.2f)\n",
             cpu_a, cpu_w, cpu_b, cpu_to_a.median, cpu_to_a.min, cpu_to_a.max);
  out.Printf("of it, medians: user (a) %.0f us, worker %.0f us; system (a) %.0f us, worker %.0f us\n", user_a,
             user_w, system_a, system_w);
  out.Printf("worker start-up to the first key, median: %.0f ms of CPU; the whole run, start-up included: "
             "%.0f us per message, worker / (a) %.2f (per round %.2f-%.2f)\n",
             startup_ms, whole_w, whole_to_a.median, whole_to_a.min, whole_to_a.max);
  out.Printf("worker / (a), msg/s: per round %.2f-%.2f (the median follows)\n", to_a.min, to_a.max);
  out.Printf("ratio: %.2f\n", to_a.median);
  return out.Status();
}
