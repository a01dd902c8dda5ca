/*
 * Runs the worker in one network namespace with its servers in the other, and measures it from
 * outside. Wire makes the namespaces and relays MariaDB once per process. A Site then needs
 * Prepare, Publish and Start in that order, since the worker loads the published document and
 * probes use the admin address that Start sets. HealthWatch samples /healthz on its own thread,
 * and Damaged reads the recorded sets back from Redis.
 */
#include "tests/e2e/netfault_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "pkg/redis/pooled_client.h"
#include "testing/mariadb/mariadb.h"
#include "testing/net/ports.h"
#include "testing/prometheus/exposition.h"
#include "tests/e2e/two_user_stream.h"

namespace e2e {

using namespace testsupport;
using namespace std::chrono_literals;

HealthWatch::HealthWatch(std::string admin) : admin_(std::move(admin)), thread_([this] { Run(); }) {}

HealthWatch::~HealthWatch() {
  stop_ = true;
  thread_.join();
}

void HealthWatch::Run() {
  while (!stop_) {
    const auto start = Clock::now();
    const auto [reply, err] = HttpRequest(admin_, "/healthz", "GET", 2s);
    const auto took = Clock::now() - start;
    ++asked_;
    if (err || reply.status != 200 || took > 1s) ++late_;
    slowest_ms_ = std::max<long>(slowest_ms_, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    std::this_thread::sleep_for(100ms);  // the sampling interval, nothing waits on it
  }
}

errors::Error Site::Prepare() {
  if (!stack.Ready()) return errors::New(stack.Error());
  // In protected mode, Redis without a password can refuse clients that do not come over loopback,
  // and the worker comes in on the veth address.
  if (auto err = stack.RestartRedisWith({.password = "", .extra_args = {"--bind", "127.0.0.1", ns.TestAddress(), "--protected-mode", "no"}})) {
    return err;
  }
  for (const std::string& address : {stack.Kafka().Bootstraps(), stack.Config().Address()}) {
    if (auto err = ns.Forward(PortOf(address))) return err;
  }
  return {};
}

void Site::Publish(StackSettings settings) {
  if (settings.redis_addr.empty()) settings.redis_addr = RedisAddress();
  std::string doc = stack.Document(settings);
  const std::string given = "  pool_timeout: 2\n";
  // The line must be in the document exactly as given: otherwise find returns npos and replace
  // throws out_of_range.
  doc.replace(doc.find(given), given.size(), "  pool_timeout: 0\n");
  stack.PublishRaw(doc);
}

void Site::Start() {
  admin = ns.WorkerAddress() + ":" + std::to_string(FreeLoopbackPort());
  worker = stack.StartWorker({{"TABLEMATES_ADMIN_ADDR", admin}}, {"ip", "netns", "exec", ns.WorkerSide()});
}

double Site::Metric(const std::string& series) { return Sample(Probe("/metrics").body, series).value_or(NAN); }

double Site::Summed(const std::string& family) {
  double sum = 0;
  const std::string body = Probe("/metrics").body;
  for (std::size_t at = 0; (at = body.find(family, at)) != std::string::npos; at += family.size()) {
    if (at > 0 && body[at - 1] != '\n') continue;
    const auto end = body.find('\n', at);
    const std::string line = body.substr(at, end - at);
    // The name must end here, so a longer name that starts with family is not added. Samples of 2
    // and 3 under two label sets give 5.
    if (line.size() > family.size() && (line[family.size()] == '{' || line[family.size()] == ' ')) {
      sum += std::atof(line.c_str() + line.rfind(' ') + 1);
    }
  }
  return sum;
}

errors::Result<Netns*> Wire() {
  // The static runs the lambda once and keeps its outcome, a failure included, so later calls
  // return the same error without another try. It owns the Netns; callers get a bare pointer.
  static auto made = [] {
    auto [ns, err] = Netns::Make();
    if (err) return std::pair{std::unique_ptr<Netns>(), err};
    MariaDB* mariadb = MariaDB::Shared();
    if (mariadb == nullptr) return std::pair{std::unique_ptr<Netns>(), errors::New("mariadb: " + MariaDB::SharedError())};
    if (auto ferr = ns->Forward(PortOf(mariadb->Address()))) return std::pair{std::unique_ptr<Netns>(), ferr};
    return std::pair{std::move(ns), errors::Error{}};
  }();
  return {made.first.get(), made.second};
}

int Damaged(Stack& stack, const std::string& tag, int n) {
  redis::Options options;
  options.addr = stack.Redis().Address();
  options.pool_size = 1;
  redis::PooledClient client(options);
  int damaged = 0;
  for (int i = 0; i < n; ++i) {
    const auto keys = KeysOf(tag, i);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const std::string other = keys[1 - k].substr(std::string_view("playUser_").size());
      auto [members, merr] = client.Do({"ZRANGE", keys[k], "0", "-1"});
      auto [ttl, terr] = client.Do({"TTL", keys[k]});
      // TTL answers -1 for a key without expiry and -2 for a missing one. The count is per set, so
      // one message can add 2.
      if (merr || terr || members.elements.size() != 1 || members.elements[0].str != other || ttl.integer <= 0) {
        ++damaged;
      }
    }
  }
  return damaged;
}

}  // namespace e2e
