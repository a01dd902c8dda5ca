#include "bench/e2e/proc_status.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/textfmt/textfmt.h"

namespace bench_e2e {

std::pair<long long, errors::Error> PeakRssKiB(pid_t pid) {
  const std::string path = textfmt::Sprintf("/proc/%d/status", static_cast<int>(pid));
  std::ifstream in(path);
  if (!in) return {0, textfmt::Errorf(errors::Kind::kNotFound, "cannot read %s", path)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VmHWM:")) continue;
    std::istringstream fields(line.substr(6));
    long long kib = 0;
    if (!(fields >> kib)) break;
    return {kib, errors::Error{}};
  }
  return {0, textfmt::Errorf(errors::Kind::kProtocol, "no VmHWM in %s", path)};
}

}  // namespace bench_e2e
