// The process's own figures, read from /proc at every scrape, as the
// official Prometheus clients export them (process_*).
#pragma once

#include <optional>
#include <string_view>

namespace metrics {

// Each figure is absent when its source could not be read.
struct ProcessStats {
  std::optional<double> start_time_seconds;  // since the epoch
  std::optional<double> cpu_seconds;         // user and system
  std::optional<double> resident_bytes;
  std::optional<double> virtual_bytes;
  std::optional<double> open_fds;
  std::optional<double> max_fds;  // the soft limit
};

// The figures of the calling process.
ProcessStats ReadProcessStats();

// From the text of /proc/<pid>/stat, with the clock ticks per second and
// the page size. The command name may hold spaces and parentheses.
struct StatFigures {
  double start_after_boot_seconds = 0;
  double cpu_seconds = 0;
  double resident_bytes = 0;
  double virtual_bytes = 0;
};
std::optional<StatFigures> ParseProcStat(std::string_view stat, long ticks_per_second, long page_size);
// The "btime" line of /proc/stat, in seconds since the epoch.
std::optional<double> ParseBootTime(std::string_view proc_stat);

}  // namespace metrics
