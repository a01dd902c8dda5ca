// The messages of an end-to-end run: N play-user messages whose users are
// all distinct, so that the run is over when the server holds
// KeysPerMessage() * N keys.
#pragma once

#include <string>
#include <vector>

namespace bench_e2e {

struct Workload {
  std::vector<std::vector<std::string>> users;  // per message, in list order
  std::vector<std::string> values;              // the same messages as JSON values

  long long Keys() const;  // keys written by the whole run (distinct users)
};

// Message i names the users "b<i>_1" .. "b<i>_<users_per_message>".
Workload MakeWorkload(int messages, int users_per_message);

// Messages with the given user lists, joined by commas as they stand.
Workload FromUserLists(std::vector<std::vector<std::string>> lists);

}  // namespace bench_e2e
