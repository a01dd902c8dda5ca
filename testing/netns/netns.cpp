/*
 * Builds a pair of joined network namespaces by running ip commands, moves the calling thread into
 * the test side and carries chosen ports across with relays. Make sweeps leftovers, picks names
 * and runs Setup; Forward and ForwardHost then chain two relays per port, and Nft adds rules on
 * the worker side. The namespace switch is per thread, so the thread that called Make is the one
 * that must destroy the Netns. Tearing down goes relays first, then the thread's return, then
 * deletion of the names.
 */
#include "testing/netns/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/textfmt/textfmt.h"
#include "testing/process/process.h"

namespace testsupport {
namespace {

constexpr char kNetnsDir[] = "/run/netns";

std::string Joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out.push_back(' ');
    out.append(a);
  }
  return out;
}

// The pid in "tmns-<pid>-…", or 0.
pid_t OwnerOf(const std::string& name) {
  // The name must start with kNetnsPrefix, as the caller checks. "tmns-4711-0-t" gives 4711;
  // "tmns-x" gives 0, which the sweep treats as having no living owner.
  const std::string rest = name.substr(std::strlen(kNetnsPrefix));
  pid_t pid = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

errors::Error Enter(const std::string& netns) {
  const int fd = ::open((std::string(kNetnsDir) + "/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::New("open namespace " + netns + ": " + std::strerror(errno));
  const int rc = ::setns(fd, CLONE_NEWNET);
  // Kept before close, which may overwrite errno.
  const int e = errno;
  ::close(fd);
  if (rc != 0) return errors::New("enter namespace " + netns + ": " + std::strerror(e));
  return {};
}

}  // namespace

void SweepNamespaces() {
  std::error_code ec;
  // With the error code given, a missing directory yields an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(kNetnsDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kNetnsPrefix)) continue;
    const pid_t owner = OwnerOf(name);
    // Signal 0 delivers nothing and just tests for the process. EPERM means it exists under
    // another user, so ESRCH alone counts as gone.
    if (owner > 0 && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;  // its maker still runs
    (void)RunCommand({"ip", "netns", "delete", name});
  }
}

errors::Error RunCommand(const std::vector<std::string>& argv) {
  Process::Options options;
  options.argv = argv;
  Process process(std::move(options));
  if (!process.Started()) return errors::New(process.Stderr());
  const auto status = process.Wait(std::chrono::seconds(30));
  if (!status) return errors::New(Joined(argv) + ": did not end");
  if (*status != 0) return errors::New(Joined(argv) + ": " + process.StatusText() + ": " + process.Stderr());
  return {};
}

errors::Result<std::unique_ptr<Netns>> Netns::Make() {
  static std::atomic<int> made{0};
  SweepNamespaces();
  // Failed attempts use up a number too, so names never repeat within the process until the
  // counter wraps: the third call in pid 4711 gets "tmns-4711-2".
  const int index = made++;
  std::unique_ptr<Netns> ns(new Netns());
  const std::string base = textfmt::Sprintf("%s%d-%d", kNetnsPrefix, static_cast<int>(::getpid()), index);
  ns->test_ = base + "-t";
  ns->worker_ = base + "-w";
  // On failure ns is destroyed on return, and its destructor deletes whatever part of the pair was
  // already made.
  if (auto err = ns->Setup(index)) {
    return {nullptr, errors::New("network namespaces cannot be made here (root and iproute2 needed): " + err.Text())};
  }
  return {std::move(ns), errors::Error{}};
}

errors::Error Netns::Setup(int index) {
  test_address_ = textfmt::Sprintf("10.213.%d.1", index % 256);
  worker_address_ = textfmt::Sprintf("10.213.%d.2", index % 256);
  // The order matters: both namespaces must exist before the veth pair is created across them, and
  // the links before they get addresses. A new namespace has its loopback down, and the relays
  // need 127.0.0.1.
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "netns", "add", test_},
      {"ip", "netns", "add", worker_},
      {"ip", "-n", test_, "link", "set", "lo", "up"},
      {"ip", "-n", worker_, "link", "set", "lo", "up"},
      {"ip", "-n", test_, "link", "add", "tm-t", "type", "veth", "peer", "name", "tm-w", "netns", worker_},
      {"ip", "-n", test_, "addr", "add", test_address_ + "/30", "dev", "tm-t"},
      {"ip", "-n", worker_, "addr", "add", worker_address_ + "/30", "dev", "tm-w"},
      {"ip", "-n", test_, "link", "set", "tm-t", "up"},
      {"ip", "-n", worker_, "link", "set", "tm-w", "up"},
  };
  for (const auto& step : steps) {
    if (auto err = RunCommand(step)) return err;
  }
  // Opened before Enter, while the thread is still at home; afterwards this path would name the
  // test side.
  home_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_fd_ < 0) return errors::New(std::string("open own namespace: ") + std::strerror(errno));
  return Enter(test_);
}

Netns::~Netns() {
  // A namespace outlives its name while processes run in it, so the relays end before the names
  // are deleted.
  forwards_.clear();
  if (home_fd_ >= 0) {
    (void)::setns(home_fd_, CLONE_NEWNET);
    ::close(home_fd_);
  }
  for (const auto& name : {worker_, test_}) {
    if (std::filesystem::exists(std::string(kNetnsDir) + "/" + name)) (void)RunCommand({"ip", "netns", "delete", name});
  }
}

std::vector<std::string> Netns::InWorker(std::vector<std::string> argv) const {
  argv.insert(argv.begin(), {"ip", "netns", "exec", worker_});
  return argv;
}

std::vector<std::string> Netns::InTest(std::vector<std::string> argv) const {
  argv.insert(argv.begin(), {"ip", "netns", "exec", test_});
  return argv;
}

errors::Error Netns::Forward(int port, int target_port, const TlsEndpoint& tls) {
  if (target_port == 0) target_port = port;
  Unforward(port);
  auto [far, ferr] = Relay::Start(test_, test_address_, port, "127.0.0.1:" + std::to_string(target_port));
  if (ferr) return ferr;
  auto [near, nerr] = Relay::Start(worker_, "127.0.0.1", port, test_address_ + ":" + std::to_string(port), tls);
  if (nerr) return nerr;
  forwards_[port] = Forwarded{std::move(far), std::move(near)};
  return {};
}

errors::Error Netns::ForwardHost(const std::string& host, int port) {
  Unforward(port);
  auto [far, ferr] = Relay::Start(test_, test_address_, port, host + ":" + std::to_string(port));
  if (ferr) return ferr;
  auto [near, nerr] = Relay::Start(worker_, host, port, test_address_ + ":" + std::to_string(port));
  if (nerr) return nerr;
  forwards_[port] = Forwarded{std::move(far), std::move(near)};
  return {};
}

void Netns::Unforward(int port) { forwards_.erase(port); }

std::size_t Netns::Connections(int port) const {
  const auto it = forwards_.find(port);
  return it == forwards_.end() ? 0 : it->second.near->Connections();
}

errors::Error Netns::Nft(const std::string& command) {
  // Marked done after success, so a failed attempt is repeated by the next call.
  if (!nft_table_) {
    if (auto err = RunCommand(InWorker(
            {"nft", "add table inet tm; "
                    "add chain inet tm input { type filter hook input priority 0; policy accept; }; "
                    "add chain inet tm output { type filter hook output priority 0; policy accept; }"}))) {
      return err;
    }
    nft_table_ = true;
  }
  return RunCommand(InWorker({"nft", command}));
}

}  // namespace testsupport
