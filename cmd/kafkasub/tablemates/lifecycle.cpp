/*
 * Turns an interrupt and the consumer's end into bytes on one pipe, so that a single blocking read
 * can wait for both. It also holds the stop-time log line and the process exit.
 */
#include "cmd/kafkasub/tablemates/lifecycle.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "logs/logs.h"
#include "platform/textfmt/textfmt.h"

namespace tablemates {
namespace {

// Self-pipe: the signal handler and the consumer task write one byte each.
int wake_read = -1;
int wake_write = -1;

constexpr char kInterruptByte = 'I';
constexpr char kConsumerByte = 'C';

void OnInterrupt(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const char b = kInterruptByte;
  // Non-blocking: a full pipe drops the signal.
  [[maybe_unused]] const ssize_t n = ::write(wake_write, &b, 1);
  errno = saved;
}

void MakePipe() {
  // Both writers call this, and the first call creates the pipe for all.
  if (wake_read >= 0) return;
  int fds[2];
  // Only the write end is non-blocking, so that a full pipe drops a signal.
  if (::pipe2(fds, O_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
    textfmt::WriteStderr("cannot create the signal pipe\n");
    Exit(1);
  }
  wake_read = fds[0];
  wake_write = fds[1];
}

}  // namespace

void SubscribeInterrupt() {
  // The pipe must exist before the handler is installed, since the handler writes to it.
  MakePipe();
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

void NotifyConsumerEnded() {
  MakePipe();
  const char b = kConsumerByte;
  [[maybe_unused]] const ssize_t n = ::write(wake_write, &b, 1);
}

Wake WaitForWake() {
  char b = 0;
  for (;;) {
    const ssize_t n = ::read(wake_read, &b, 1);
    if (n == 1) return b == kConsumerByte ? Wake::kConsumerEnded : Wake::kInterrupt;
    // A signal can cut the read short without a byte; wait again.
    if (n < 0 && errno == EINTR) continue;
    // End of file or another error counts as an interrupt, so the loop cannot spin.
    return Wake::kInterrupt;
  }
}

void StopLine(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 2024/01.
  textfmt::WriteStderr(textfmt::Sprintf("%04d/%02d/%02d %02d:%02d:%02d %s\n", tm.tm_year + 1900,
                                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                        text));
}

void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  logs::Flush();
  // _Exit runs no static destructors or atexit handlers and need not flush stdio, hence the
  // flushes above.
  std::_Exit(status);
}

}  // namespace tablemates
