/*
 * Starts a child with fork and exec, gathers its output in two reader threads and waits for its
 * end by polling. The constructor prepares everything that allocates before the fork, then reads a
 * report pipe to learn whether exec worked. The readers append to out_ and err_ under mu_ and
 * signal cv_, on which Wait and WaitFor depend. pid_ stays -1 after a failed start, and status_ is
 * set once the child has been reaped; no signal is sent after that, as the pid may then belong to
 * another process.
 */
#include "testing/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "testing/process/program.h"

extern char** environ;

namespace testsupport {

namespace {

// The child's side of the start, between fork and exec: only async-signal-safe
// calls. On failure it reports errno through report and ends.
[[noreturn]] void StartChild(const char* program, char* const argv[], char* const envp[], const char* cwd,
                             bool die_with_parent, pid_t parent, int out, int err, int report) {
  if (die_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent ended before the line above
  }
  ::setpgid(0, 0);
  // Every signal at its default action, none blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Ignored signals stay ignored across exec, and so does the blocked mask reset below. The calls
  // for SIGKILL and SIGSTOP fail, which changes nothing.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // closed by exec once it is on 0
  // dup2 leaves close-on-exec off on its copies, so 0, 1 and 2 survive exec while the originals
  // close.
  if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
      (*cwd != '\0' && ::chdir(cwd) != 0)) {
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  ::execve(program, argv, envp);
  // execve returns on failure alone.
  const int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

void ClosePair(int fds[2]) {
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

Process::Process(Options options) {
  // Looked up before the fork, because the search may allocate and the child must not.
  auto [program, find_err] = FindProgram(options.argv.empty() ? std::string() : options.argv[0]);
  if (find_err) {
    err_ = find_err.Text();
    return;
  }

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Removal comes first, so a name both unset and given in env ends up with the given value.
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers lead into env_strings, which must be complete by now: growing it later could move
  // the strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Every descriptor is close-on-exec: the child keeps only the three it
  // dup2s, and the report pipe reads end-of-file once exec succeeded.
  int out_pipe[2];
  int err_pipe[2];
  int report_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    err_ = "cannot start " + options.argv[0] + ": pipe: " + std::strerror(errno);
    return;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    err_ = "cannot start " + options.argv[0] + ": pipe: " + std::strerror(errno);
    ClosePair(out_pipe);
    return;
  }
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
    err_ = "cannot start " + options.argv[0] + ": pipe: " + std::strerror(errno);
    ClosePair(out_pipe);
    ClosePair(err_pipe);
    return;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    StartChild(program.c_str(), argv.data(), envp.data(), options.cwd.c_str(), options.die_with_parent, parent,
               out_pipe[1], err_pipe[1], report_pipe[1]);
  }
  // Saved before the closes can change it. The parent must close its copies of the write ends, or
  // its reads would never see end-of-file.
  const int fork_errno = errno;
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(report_pipe[1]);
  int child_errno = 0;
  if (pid > 0) {
    ssize_t n;
    // Blocks until the child execs or fails. A successful exec closes the pipe and gives 0 bytes;
    // a failure gives a whole int, the child's errno.
    while ((n = ::read(report_pipe[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof child_errno)) child_errno = 0;
  }
  ::close(report_pipe[0]);
  if (pid < 0 || child_errno != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (pid > 0) {
      // The failed child has ended or is about to; reaping it leaves no zombie.
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    err_ = "cannot start " + options.argv[0] + ": " + std::strerror(pid < 0 ? fork_errno : child_errno);
    return;
  }
  pid_ = pid;
  // One thread for each pipe, so a child that fills one is not stuck while the other is being
  // read.
  out_reader_ = std::thread([this, fd = out_pipe[0]] { Collect(fd, &out_); });
  err_reader_ = std::thread([this, fd = err_pipe[0]] { Collect(fd, &err_); });
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  // A reader ends at end-of-file, so this lasts until every process holding the pipe has closed
  // it. Relay kills its whole group beforehand.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void Process::Signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  // A child can be reaped once, so later calls answer from the stored status.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wstatus = 0;
    const pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
    if (r == pid_) {
      wait_status_ = wstatus;
      // A child killed by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      // The pipes close once every process holding them has ended; give the
      // readers a moment to take what the child wrote last.
      std::unique_lock lock(mu_);
      // Bounded, because a process the child left behind may hold the pipes open for as long as it
      // lives.
      cv_.wait_for(lock, std::chrono::seconds(2), [&] { return open_readers_ == 0; });
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    // Checked after waitpid, so even a zero timeout notices a child that has already ended.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Process::StatusText() const { return status_ ? WaitStatusText(wait_status_) : "still running"; }

void Process::Collect(int fd, std::string* sink) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::lock_guard lock(mu_);
      sink->append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  // Counted down under the lock, so that a waiter cannot miss the change between its check and its
  // sleep.
  --open_readers_;
  cv_.notify_all();
}

std::string Process::Stdout() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::Stderr() const {
  std::lock_guard lock(mu_);
  return err_;
}

bool Process::WaitFor(const std::string* sink, const std::string& text,
                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Searches all the text so far, so a match split over two reads is still found.
  const auto seen = [&] { return sink->find(text) != std::string::npos; };
  cv_.wait_for(lock, timeout, [&] { return seen() || open_readers_ == 0; });
  // Asked again because the wait also ends when both readers are done, with or without the text.
  return seen();
}

bool Process::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitFor(&out_, text, timeout);
}

bool Process::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitFor(&err_, text, timeout);
}

std::string BinPath(const std::string& name) {
  char self[PATH_MAX];
  // readlink writes no terminator; the byte held back leaves room for it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  const std::filesystem::path tests_dir = std::filesystem::path(self).parent_path();
  // A test at /b/tests/netns_test gives /b/bin/name. If the link cannot be read, the bare name is
  // returned and is left to the $PATH search.
  return (tests_dir.parent_path() / "bin" / name).string();
}

}  // namespace testsupport
