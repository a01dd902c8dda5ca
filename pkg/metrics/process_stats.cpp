/*
 * Gathers the calling process's start time, CPU use, memory and descriptor figures from /proc and
 * getrlimit. ReadProcessStats passes the text of /proc/self/stat to ParseProcStat, which knows the
 * start just relative to boot, and adds the boot time from /proc/stat to it. A source that can't
 * be read or parsed leaves its own figures empty and the others stand. Nothing is kept between
 * calls.
 */
#include "pkg/metrics/process_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace metrics {
namespace {

std::optional<std::string> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads to the end of the stream instead of asking for a size first, since files in /proc report
  // a size of 0.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<double> Number(std::string_view token) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The whole token has to be a number: "x", "12a", an empty token and a value too large for long
  // long are all refused.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return static_cast<double>(value);
}

std::optional<double> OpenFds() {
  std::error_code ec;
  double n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  if (ec) return std::nullopt;
  return n;
}

std::optional<double> MaxFds() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  return static_cast<double>(limit.rlim_cur);
}

}  // namespace

std::optional<StatFigures> ParseProcStat(std::string_view stat, long ticks_per_second, long page_size) {
  // "pid (comm) state ppid ...": the name ends at the last ')'.
  const auto close = stat.rfind(')');
  // The tick rate is a divisor below, and sysconf returns -1 on failure.
  if (close == std::string_view::npos || ticks_per_second <= 0) return std::nullopt;
  std::vector<std::string_view> fields;  // fields[0] is field 3, the state
  for (std::string_view rest = stat.substr(close + 1);;) {
    const auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // Takes field numbers as proc(5) counts them, so field 14 is fields[11]. A line cut short gives
  // nullopt.
  const auto field = [&fields](std::size_t n) { return n - 3 < fields.size() ? Number(fields[n - 3]) : std::nullopt; };
  const auto utime = field(14), stime = field(15), start = field(22), vsize = field(23), rss = field(24);
  if (!utime || !stime || !start || !vsize || !rss) return std::nullopt;
  const double ticks = static_cast<double>(ticks_per_second);
  // At 100 ticks per second, a start of 43200 is 432 s after boot, and 250 + 50 ticks are 3 s of
  // CPU. rss counts pages, while vsize is already in bytes.
  return StatFigures{*start / ticks, (*utime + *stime) / ticks, *rss * static_cast<double>(page_size), *vsize};
}

std::optional<double> ParseBootTime(std::string_view proc_stat) {
  for (std::size_t at = 0; at < proc_stat.size();) {
    const auto end = proc_stat.find('\n', at);
    const std::string_view line = proc_stat.substr(at, end == std::string_view::npos ? end : end - at);
    if (line.starts_with("btime ")) return Number(line.substr(6));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

ProcessStats ReadProcessStats() {
  ProcessStats out;
  const auto stat = ReadFile("/proc/self/stat");
  if (const auto f = stat ? ParseProcStat(*stat, sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE)) : std::nullopt) {
    out.cpu_seconds = f->cpu_seconds;
    out.resident_bytes = f->resident_bytes;
    out.virtual_bytes = f->virtual_bytes;
    const auto system = ReadFile("/proc/stat");
    if (const auto boot = system ? ParseBootTime(*system) : std::nullopt) {
      out.start_time_seconds = *boot + f->start_after_boot_seconds;
    }
  }
  out.open_fds = OpenFds();
  out.max_fds = MaxFds();
  return out;
}

}  // namespace metrics
