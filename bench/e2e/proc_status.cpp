/*
 * Reads memory and processor figures of a process from the text files the kernel keeps under
 * /proc. The two memory functions share one search through the status file for a named line, while
 * the processor times are taken by position from the single line of stat. A file that cannot be
 * opened gives kNotFound, and one without the wanted value kProtocol.
 */
#include "bench/e2e/proc_status.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/textfmt/textfmt.h"

namespace bench_e2e {

namespace {

// One "Name:  N kB" line of /proc/<pid>/status.
errors::Result<long long> StatusKiB(pid_t pid, std::string_view name) {
  const std::string path = textfmt::Sprintf("/proc/%d/status", static_cast<int>(pid));
  std::ifstream in(path);
  if (!in) return {0, textfmt::Errorf(errors::Kind::kNotFound, "cannot read %s", path)};
  // The colon keeps a longer name with the same beginning from matching.
  const std::string head = std::string(name) + ":";
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(head)) continue;
    std::istringstream fields(line.substr(head.size()));
    long long kib = 0;
    // A line whose value is not a number ends the search and is reported like a missing one.
    if (!(fields >> kib)) break;
    return {kib, errors::Error{}};
  }
  return {0, textfmt::Errorf(errors::Kind::kProtocol, "no %s in %s", name, path)};
}

}  // namespace

errors::Result<long long> PeakRssKiB(pid_t pid) { return StatusKiB(pid, "VmHWM"); }

errors::Result<long long> AnonRssKiB(pid_t pid) { return StatusKiB(pid, "RssAnon"); }

errors::Result<CpuTimes> CpuTimesOf(pid_t pid) {
  const std::string path = textfmt::Sprintf("/proc/%d/stat", static_cast<int>(pid));
  std::ifstream in(path);
  std::string stat;
  if (!in || !std::getline(in, stat)) return {{}, textfmt::Errorf(errors::Kind::kNotFound, "cannot read %s", path)};
  // The command name may hold blanks; the fields after it are numbered from 3.
  const auto close = stat.rfind(')');
  // Searching for the last ')' copes with a name that holds one itself. Skipping ") " puts the
  // state first: "7 (a b) S 1" leaves "S 1", and S is field 3. With no ')' the stream is empty and
  // both times stay -1.
  std::istringstream fields(close == std::string::npos ? std::string() : stat.substr(close + 2));
  std::string field;
  // -1 means not found, since 0 is a valid time for a young process.
  long long utime = -1, stime = -1;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  if (utime < 0 || stime < 0) return {{}, textfmt::Errorf(errors::Kind::kProtocol, "no utime and stime in %s", path)};
  // The kernel counts in clock ticks: at 100 per second, 250 ticks are 2.5 s.
  const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return {{static_cast<double>(utime) / ticks, static_cast<double>(stime) / ticks}, errors::Error{}};
}

}  // namespace bench_e2e
