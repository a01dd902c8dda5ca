// Waiting for a condition without assuming how long it takes: poll it until
// it holds, with a bound generous enough for a loaded machine.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Polls pred until it holds or timeout has passed; pred's last answer.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testsupport
