/*
 * Builds the messages of a run in two forms that match by index: user lists and JSON values.
 * MakeWorkload generates the names and leaves joining and formatting to FromUserLists.
 */
#include "bench/e2e/workload.h"

#include <set>

#include "platform/textfmt/textfmt.h"

namespace bench_e2e {

long long Workload::Keys() const {
  // The set counts a user named in several messages once: lists a,b and b,c give 3 keys, not 4.
  std::set<std::string> keys;
  for (const auto& list : users) keys.insert(list.begin(), list.end());
  return static_cast<long long>(keys.size());
}

Workload MakeWorkload(int messages, int users_per_message) {
  std::vector<std::vector<std::string>> lists;
  lists.reserve(static_cast<std::size_t>(messages));
  for (int i = 0; i < messages; ++i) {
    std::vector<std::string> list;
    for (int u = 1; u <= users_per_message; ++u) list.push_back(textfmt::Sprintf("b%d_%d", i, u));
    lists.push_back(std::move(list));
  }
  return FromUserLists(std::move(lists));
}

Workload FromUserLists(std::vector<std::vector<std::string>> lists) {
  Workload w;
  w.values.reserve(lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    std::string joined;
    for (std::size_t u = 0; u < lists[i].size(); ++u) {
      if (u > 0) joined.push_back(',');
      joined += lists[i][u];
    }
    // Names enter the JSON unescaped, so they must hold no quotes or backslashes.
    w.values.push_back(
        textfmt::Sprintf(R"({"playUsers":"%s","uuid":"e2e-%d","club_friends_id":"c"})", joined, static_cast<int>(i)));
  }
  // Moved only after the loop, which still reads the lists.
  w.users = std::move(lists);
  return w;
}

}  // namespace bench_e2e
