// The process's one logger record: settings, line queue and writer thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "logs/logs.h"
#include "logs/linequeue.h"

namespace logs::detail {

// One immutable snapshot of the settings; a change publishes a new one.
struct Settings {
  std::string dir = "../log";
  std::string file = "logs";
  std::int64_t level = kLevelInfo;
  bool savefile = false;
  std::string prefix;
  Clock clock;  // empty: the system clock
  Sink sink;    // empty: standard output or the file

  std::chrono::system_clock::time_point Now() const {
    return clock ? clock() : std::chrono::system_clock::now();
  }
};

class mylog {
 public:
  static constexpr std::size_t kQueueCapacity = 100;

  mylog();
  mylog(const mylog&) = delete;
  mylog& operator=(const mylog&) = delete;

  void Init(std::string dir, std::string file, std::int64_t level, bool savefile,
            std::initializer_list<std::string_view> prefix);

  // Each replaces one setting.
  void setDir(std::string dir);
  void setFile(std::string file);
  void setLevel(std::int64_t level);
  void setSavefile(bool savefile);
  void setPrefix(std::string prefix);
  void setClock(Clock clock);
  void setSink(Sink sink);
  // Replaces every setting with those of a snapshot taken earlier.
  void restore(const Settings& saved);

  std::shared_ptr<const Settings> settings() const;
  // The current snapshot through a per-thread copy: no lock while unchanged.
  const Settings& CurrentSettings() const;
  bool Enabled(int level) const { return level <= level_.load(std::memory_order_relaxed); }
  static std::string_view getLevelString(int level);

  // Builds the line "%s%-26s [%s] %s(%d): %s\n" on the calling thread, the
  // message escaped (escape.h); prints it or queues it.
  void write(int level, const std::source_location& where, std::string_view message);
  // The same line in two steps, so that a formatted message is appended in
  // place: beginLine gives everything before the message, endLine escapes
  // the message (from message_start on), adds the line feed and prints or
  // queues the line.
  std::string beginLine(int level, const std::source_location& where, std::size_t message_hint);
  void endLine(std::string line, std::size_t message_start);

  // Waits until every line queued before the call has been handled by the
  // writer, or timeout has passed. False on time-out.
  bool Flush(std::chrono::milliseconds timeout);

 private:
  template <class Change>
  void Update(Change change);
  // Starts the writer thread unless it runs; false when it cannot start.
  bool StartWriter();
  void run();  // the writer thread's loop; never ends
  void MarkHandled(std::uint64_t count);

  mutable std::mutex settings_mu_;  // guards settings_
  std::shared_ptr<const Settings> settings_ = std::make_shared<const Settings>();
  // Changes with every new snapshot, unique across records; lets a thread
  // keep using the snapshot it holds without taking settings_mu_.
  std::atomic<std::uint64_t> generation_;
  std::atomic<std::int64_t> level_{kLevelInfo};  // copy of settings_->level for Enabled

  LineQueue log_{kQueueCapacity};
  std::mutex start_mu_;                  // serialises starting the writer
  std::atomic<bool> writer_running_{false};

  std::mutex flush_mu_;                   // guards handled_
  std::condition_variable flushed_;
  std::uint64_t handled_ = 0;  // lines written or dropped by the writer so far
};

// The record every call works on. Created on first use and never destroyed,
// so the detached writer thread can outlive static destruction.
mylog& Instance();

}  // namespace logs::detail
