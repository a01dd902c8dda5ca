// A refused certificate or a wrong password comes again at every reconnect
// of the client, not always in the same words (a refused handshake, then the
// peer's end of it): the first error of such a run is told, the others of
// its reason only once the client has worked in between (joined its group).
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace kafka {

class RepeatedErrors {
 public:
  // True for the first error of reason since the last Worked.
  bool Tell(std::string_view reason);
  void Worked() { told_.clear(); }

 private:
  std::set<std::string, std::less<>> told_;
};

}  // namespace kafka
