// The logger's lines in memory while the object lives, instead of on
// standard output or in a file:
//
//   testsupport::LogCapture log;
//   RunTheCode();
//   EXPECT_EQ(log.Messages(), (std::vector<std::string>{"[g] starts up kafka consumer..."}));
//
// Every line any thread logs goes to the capture, synchronously. The
// destructor puts back the logger's settings as they were at construction
// (a logs::Init in between is undone too), and prints the lines it took
// when the test has failed, or always with TM_TEST_SHOW_LOG set. Captures
// nest: an inner one hands the lines back to the outer one when it ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logs/logs.h"
#include "testing/logs/log_line.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines so far, as written, without their line feeds.
  std::vector<std::string> Lines() const;
  // The lines so far, read into their parts; a line that cannot be read
  // fails the test.
  std::vector<LogLine> Parsed() const;
  // The message of each line so far.
  std::vector<std::string> Messages() const;
  // Forgets the lines so far.
  void Clear();

  // Waits until a line's message satisfies match; false on time-out.
  bool WaitFor(const std::function<bool(const LogLine&)>& match,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until a message starts with prefix.
  bool WaitForMessage(std::string_view prefix, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the sink: a thread may still hold it
  logs::SavedSettings saved_;
};

}  // namespace testsupport
