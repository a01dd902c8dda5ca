/*
 * Puts a sink into the logger that appends each line to a shared, mutex-guarded vector and wakes
 * waiters. The readers build on each other: Messages uses Parsed, which uses the copy Lines makes
 * under the lock.
 */
#include "testing/logs/log_capture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace testsupport {

struct LogCapture::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<std::string> lines;
};

// The settings are saved in the initializer list, before the body replaces the sink; the other
// order would save the capture's own sink.
LogCapture::LogCapture() : state_(std::make_shared<State>()), saved_(logs::SaveSettingsForTesting()) {
  logs::SetSinkForTesting([state = state_](std::string_view line) {
    {
      std::lock_guard lock(state->mu);
      state->lines.emplace_back(line);
    }
    state->cv.notify_all();
  });
}

LogCapture::~LogCapture() {
  // Restored before the lines are printed, so the logger is back to its former settings by then.
  logs::RestoreSettingsForTesting(saved_);
  if (::testing::Test::HasFailure() || std::getenv("TM_TEST_SHOW_LOG") != nullptr) {
    std::string text = "--- the lines logged meanwhile:\n";
    for (const auto& line : Lines()) text.append(line).push_back('\n');
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

std::vector<LogLine> LogCapture::Parsed() const {
  std::vector<LogLine> out;
  for (const auto& text : Lines()) {
    if (auto line = ParseLogLine(text)) {
      out.push_back(std::move(*line));
    } else {
      ADD_FAILURE() << "not a log line: " << text;
    }
  }
  return out;
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> out;
  for (auto& line : Parsed()) out.push_back(std::move(line.message));
  return out;
}

void LogCapture::Clear() {
  std::lock_guard lock(state_->mu);
  state_->lines.clear();
}

// Lines logged before the call count too, since the condition is tested before the first wait. It
// runs with the mutex held, so match must neither log nor call this capture's readers: either
// would lock the mutex again.
bool LogCapture::WaitFor(const std::function<bool(const LogLine&)>& match, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  std::size_t seen = 0;
  return state_->cv.wait_for(lock, timeout, [&] {
    if (seen > state_->lines.size()) seen = 0;  // cleared meanwhile
    // seen survives wake-ups, so a line is not parsed again at each one; unreadable lines are
    // passed over.
    for (; seen < state_->lines.size(); ++seen) {
      const auto line = ParseLogLine(state_->lines[seen]);
      if (line && match(*line)) return true;
    }
    return false;
  });
}

bool LogCapture::WaitForMessage(std::string_view prefix, std::chrono::milliseconds timeout) const {
  return WaitFor([&](const LogLine& line) { return line.message.starts_with(prefix); }, timeout);
}

}  // namespace testsupport
