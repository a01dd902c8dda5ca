// The one way tests, fixtures and benchmarks start a child process: with its
// own environment and working directory, in a process group of its own,
// standard input from /dev/null, standard output and error collected in the
// background, signalled and waited for with a time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class Process {
 public:
  struct Options {
    std::vector<std::string> argv;             // argv[0] is the program
    std::map<std::string, std::string> env;    // added to (or replacing) the parent's environment
    std::vector<std::string> unset_env;        // removed from the environment
    std::string cwd;                           // empty: the parent's
    // Killed (SIGKILL) when the thread that started it ends, so that a test
    // killed outright leaves no server behind: start it from a thread that
    // outlives it (the test body, main), never a short-lived worker.
    bool die_with_parent = false;
  };

  // argv[0] may be a bare name, looked up in $PATH. When the child cannot
  // start, Started() is false and Stderr() says why, naming the program.
  explicit Process(Options options);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  void Signal(int sig) const;

  // The exit status, or nullopt when the child did not end within timeout.
  // A child ended by a signal gives 128 + the signal number. Once it ended,
  // Stdout and Stderr hold all it wrote (unless a process it left behind
  // keeps the pipes open).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // How it ended ("exit status N", "killed by signal N"), once Wait saw it end.
  std::string StatusText() const;

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until text appears on standard output (or error); false on time-out
  // or as soon as both have ended without it.
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const;
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  void Collect(int fd, std::string* sink);
  bool WaitFor(const std::string* sink, const std::string& text, std::chrono::milliseconds timeout) const;

  pid_t pid_ = -1;
  std::optional<int> status_;
  int wait_status_ = 0;  // as waitpid gave it
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string out_;
  std::string err_;
  int open_readers_ = 2;  // readers that have not seen the end of their pipe
  std::thread out_reader_;
  std::thread err_reader_;
};

// The path of an executable built into <build>/bin, found next to the
// running test binary (<build>/tests/..).
std::string BinPath(const std::string& name);

}  // namespace testsupport
