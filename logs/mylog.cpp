#include "logs/mylog.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "logs/caller.h"
#include "logs/escape.h"
#include "logs/logfile.h"
#include "logs/timetext.h"
#include "logs/writetrouble.h"
#include "platform/textfmt/textfmt.h"

namespace logs::detail {
namespace {

// Caller names by signature text, per thread: a signature is a static string
// of the program, so its address identifies it.
const std::string& CachedCallerName(const char* signature) {
  struct Entry {
    const char* signature = nullptr;
    std::string name;
  };
  constexpr std::size_t kSlots = 256;
  thread_local std::vector<Entry> slots(kSlots);
  // Dropping the low three bits spreads nearby addresses over the slots. Two signatures can share
  // a slot, such as addresses 0x1000 and 0x1800, which both give slot 0; the later one then
  // replaces the earlier, so the returned reference holds only until this thread's next call.
  Entry& e = slots[(reinterpret_cast<std::uintptr_t>(signature) >> 3) % kSlots];
  if (e.signature != signature) {
    // The name is set before the signature, so if CallerName throws, the slot does not claim a
    // name it lacks.
    e.name = CallerName(signature);
    e.signature = signature;
  }
  return e.name;
}

// Limited to two seconds, so that a blocked write cannot keep the process from ending.
void FlushAtExit() { Instance().Flush(std::chrono::seconds(2)); }

// Each thread builds its lines in the buffer of its previous line: a line
// costs no allocation once the buffer is as long as the longest line. A line
// built while another one is (a formatter that logs) gets a buffer of its own.
thread_local std::string spare_line;

// Counts the lines of text, each ended by its line feed (escaping leaves
// none inside a line).
std::size_t LinesIn(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One counter for all records, because the per-thread cache in CurrentSettings is shared by them
// too. Numbers start at 1, which leaves 0 to mean that nothing is cached.
std::atomic<std::uint64_t> generations{0};
std::uint64_t NextGeneration() { return generations.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

mylog& Instance() {
  static mylog* const instance = new mylog();
  return *instance;
}

mylog::mylog() : generation_(NextGeneration()) {}

std::shared_ptr<const Settings> mylog::settings() const {
  std::lock_guard lock(settings_mu_);
  return settings_;
}

// The reference stays valid until this thread's next call here, which may replace the cached
// snapshot.
const Settings& mylog::CurrentSettings() const {
  struct Cached {
    std::uint64_t generation = 0;
    std::shared_ptr<const Settings> settings;
  };
  thread_local Cached cached;
  if (cached.generation != generation_.load(std::memory_order_acquire)) {
    std::lock_guard lock(settings_mu_);
    cached.settings = settings_;
    // Read again under the lock, where Update also stores it, so the number belongs to the
    // snapshot just copied.
    cached.generation = generation_.load(std::memory_order_relaxed);
  }
  return *cached.settings;
}

// Runs the change on a copy while holding settings_mu_, so the change must not call settings() or
// another setter, which would lock again. If it throws, nothing is published.
template <class Change>
void mylog::Update(Change change) {
  std::lock_guard lock(settings_mu_);
  auto next = std::make_shared<Settings>(*settings_);
  change(*next);
  level_.store(next->level, std::memory_order_relaxed);
  settings_ = std::move(next);
  generation_.store(NextGeneration(), std::memory_order_release);
}

void mylog::Init(std::string dir, std::string file, std::int64_t level, bool savefile,
                 std::initializer_list<std::string_view> prefix) {
  Update([&](Settings& s) {
    s.dir = std::move(dir);
    s.file = std::move(file);
    s.level = level;
    s.savefile = savefile;
    // An empty list keeps the current prefix.
    if (prefix.size() > 0) {
      std::string text(1, '[');
      AppendEscaped(text, *prefix.begin());
      text.append("] ");
      s.prefix = std::move(text);
    }
  });
  // Started even with savefile off, so that a later setSavefile(true) finds a writer.
  StartWriter();
}

void mylog::setDir(std::string dir) {
  Update([&](Settings& s) { s.dir = std::move(dir); });
}
void mylog::setFile(std::string file) {
  Update([&](Settings& s) { s.file = std::move(file); });
}
void mylog::setLevel(std::int64_t level) {
  Update([&](Settings& s) { s.level = level; });
}
void mylog::setSavefile(bool savefile) {
  Update([&](Settings& s) { s.savefile = savefile; });
}
// Stores the text as given, without the brackets and escaping that Init adds.
void mylog::setPrefix(std::string prefix) {
  Update([&](Settings& s) { s.prefix = std::move(prefix); });
}
void mylog::setClock(Clock clock) {
  Update([&](Settings& s) { s.clock = std::move(clock); });
}
void mylog::setSink(Sink sink) {
  Update([&](Settings& s) { s.sink = std::move(sink); });
}
void mylog::restore(const Settings& saved) {
  Update([&](Settings& s) { s = saved; });
}

std::string_view mylog::getLevelString(int level) {
  switch (level) {
    case kLevelError: return "ERR";
    case kLevelWarning: return "WRN";
    case kLevelInfo: return "INF";
    case kLevelDebug: return "DBG";
    case kLevelTrace: return "TRC";
    default: return "unknown";
  }
}

void mylog::write(int level, const std::source_location& where, std::string_view message) {
  std::string line = beginLine(level, where, message.size());
  const std::size_t message_start = line.size();
  line.append(message);
  endLine(std::move(line), message_start);
}

// Together with endLine this writes "%s%-26s [%s] %s(%d): %s\n": the prefix,
// the time filled to 26 columns, the level name, the caller and its line,
// then the message and a line feed.
std::string mylog::beginLine(int level, const std::source_location& where, std::size_t message_hint) {
  const Settings& s = CurrentSettings();
  thread_local std::string time;
  time.clear();
  AppendTimeText(time, s.Now());
  const std::string& caller = CachedCallerName(where.function_name());
  std::string line = std::move(spare_line);
  line.clear();
  line.reserve(s.prefix.size() + 48 + caller.size() + message_hint);
  textfmt::Append(line, "%s%-26s [%s] %s(%d): ", s.prefix, time, getLevelString(level), caller, where.line());
  return line;
}

void mylog::endLine(std::string line, std::size_t message_start) {
  EscapeFrom(line, message_start);
  line.push_back('\n');
  const Settings& s = CurrentSettings();
  if (s.sink) {
    s.sink(std::string_view(line.data(), line.size() - 1));
  } else if (!s.savefile || !writer_running_.load(std::memory_order_acquire)) {
    // Without a writer a queued line would never leave: print it instead.
    textfmt::WriteStdout(line);
  } else {
    log_.Push(line);
  }
  spare_line = std::move(line);
}

bool mylog::Flush(std::chrono::milliseconds timeout) {
  const std::uint64_t target = log_.Pushed();
  log_.Hurry();
  std::unique_lock lock(flush_mu_);
  return flushed_.wait_for(lock, timeout, [&] { return handled_ >= target; });
}

void mylog::MarkHandled(std::uint64_t count) {
  {
    std::lock_guard lock(flush_mu_);
    handled_ += count;
  }
  // Wakes all waiters, since each may have a different target.
  flushed_.notify_all();
}

bool mylog::StartWriter() {
  if (writer_running_.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(start_mu_);
  // Checked again under the lock, because another thread may have started the writer in between.
  // This also keeps the exit handler from being registered twice.
  if (writer_running_.load(std::memory_order_relaxed)) return true;
  try {
    std::thread writer([this] { run(); });
    pthread_setname_np(writer.native_handle(), "logs-writer");
    writer.detach();
  } catch (const std::system_error&) {
    return false;  // out of threads: the next Init tries again
  }
  std::atexit(FlushAtExit);
  writer_running_.store(true, std::memory_order_release);
  return true;
}

void mylog::run() {
  LogFile out;
  WriteTrouble trouble;
  Date open_date;
  std::string open_dir;
  std::string open_file;
  std::string path;
  std::string batch;
  for (;;) {
    const std::size_t lines = log_.TakeAll(batch);
    // The settings and the date in force when the lines are taken name the file.
    const std::shared_ptr<const Settings> s = settings();
    const Date today = LocalDate(s->Now());
    if (!out.IsOpen() || today != open_date || s->dir != open_dir || s->file != open_file) {
      out.Close();
      open_date = today;
      open_dir = s->dir;
      open_file = s->file;
      path = FileName(s->dir, s->file, today);
    }
    std::string_view rest = batch;
    std::size_t left = lines;
    // Without a file each line tries the open again and is dropped on failure.
    while (!out.IsOpen() && left > 0) {
      if (auto err = out.Open(s->dir, path)) {
        trouble.Dropped(path, err, 1);
        rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
        --left;
      }
    }
    if (out.IsOpen() && left > 0) {
      const auto result = out.Write(rest);
      if (result.error) {
        // The lines not wholly written are lost; the next lines open the file afresh.
        trouble.Dropped(path, result.error, left - LinesIn(rest.substr(0, result.written)));
        out.Close();
      } else {
        trouble.Written(path);
      }
    }
    MarkHandled(lines);
  }
}

}  // namespace logs::detail
