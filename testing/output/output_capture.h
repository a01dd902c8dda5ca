// What this process writes to standard output or standard error, for code
// that prints rather than logs (the logger's lines are read with
// testing/logs/log_capture.h instead). The descriptor goes to a temporary
// file while the capture lives, so that write(2) and stdio alike are taken.
#pragma once

#include <string>

namespace testsupport {

class OutputCapture {
 public:
  explicit OutputCapture(int fd);  // STDOUT_FILENO or STDERR_FILENO
  ~OutputCapture();                // puts the descriptor back
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // What was written so far, while the capture goes on.
  std::string Text() const;
  // Ends the capture: puts the descriptor back and gives all that was written.
  std::string Stop();

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
  std::string text_;
};

}  // namespace testsupport
