// One line for a start that takes long: what the client is waiting for and
// where, once, if the wait outlasts a delay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace confcenter {

class StartNotice {
 public:
  // Prints line (and a line feed) to standard output once delay has passed,
  // unless the notice is destroyed first.
  StartNotice(std::chrono::milliseconds delay, std::string line);
  ~StartNotice();
  StartNotice(const StartNotice&) = delete;
  StartNotice& operator=(const StartNotice&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::jthread waiter_;  // last: it uses the members above
};

}  // namespace confcenter
