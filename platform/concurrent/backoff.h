// The wait before each try again while a peer cannot serve: first, doubling
// up to max.
#pragma once

#include <algorithm>
#include <chrono>

namespace concurrent {

struct Backoff {
  std::chrono::milliseconds first{100};
  std::chrono::milliseconds max{5000};

  std::chrono::milliseconds After(std::chrono::milliseconds wait) const { return std::min(wait * 2, max); }
};

}  // namespace concurrent
