// The process-wide leveled logger.
//
// Lines look like
//   <prefix><time, left-aligned to 26> [<LVL>] <caller>(<line>): <message>
// and go to standard output (one write per line), or (savefile) through a
// queue of 100 lines to the one writer thread, which appends them to
// <dir>/<file>-YYYY-MM-DD.log, the date and settings being those in force
// when it takes the line. Callers wait while the queue is full; no line is
// dropped for it. Missing directories are made 0755, files 0644. A file that
// cannot be opened loses the line in hand; the next line tries again.
//
// Every message is escaped on its way into the line (escape.h): control
// characters, Unicode line breaks and bytes that are not UTF-8 never reach a
// reader raw, so a line is one line on every reader.
//
// Levels: 0 ERR (Error, Errorf), 1 WRN (Waringf), 2 INF (Info, Infof),
// 3 DBG (Debugf). A call writes when the configured level is at least its
// level; nothing is formatted otherwise. Before the first Init: standard
// output, level 2.
//
// The logging calls are class templates with deduction guides so that the
// caller's location is captured after a list of arguments:
//   logs::Infof("[%s] starts up", tag);
//   logs::Error("text");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/textfmt/textfmt.h"

namespace logs {

inline constexpr int kLevelError = 0;
inline constexpr int kLevelWarning = 1;
inline constexpr int kLevelInfo = 2;
inline constexpr int kLevelDebug = 3;
inline constexpr int kLevelTrace = 4;

// Replaces dir, file, level and savefile; when a prefix text is given the
// prefix becomes "[<first>] ", otherwise it keeps its value. The one writer
// thread starts at the first Init and follows the settings in force when it
// takes each line.
void Init(std::string dir, std::string file, std::int64_t level, bool savefile,
          std::initializer_list<std::string_view> prefix = {});

// Waits until the lines queued so far are written, at most timeout. Runs by
// itself (2 s at most) when the process ends through exit() or a return
// from main; call it before any other way out (_exit, abort, quick_exit).
void Flush(std::chrono::milliseconds timeout = std::chrono::seconds(2));

// True when a call at this level would write.
bool Enabled(int level);

// The level name as printed: ERR, WRN, INF, DBG, TRC, or unknown.
std::string_view LevelString(int level);

// Test hooks: the clock read for the line time and by the writer for the
// file date; an empty function restores the system clock.
using Clock = std::function<std::chrono::system_clock::time_point()>;
void SetClockForTesting(Clock clock);

// Test hooks: a sink that takes every line (without its line feed) on the
// calling thread, in place of standard output and the file (an empty
// function restores them); and the whole settings, sink and clock included,
// taken and put back, so that a test leaves the logger as it found it.
using Sink = std::function<void(std::string_view line)>;
void SetSinkForTesting(Sink sink);
namespace detail {
struct Settings;
}
using SavedSettings = std::shared_ptr<const detail::Settings>;
SavedSettings SaveSettingsForTesting();
void RestoreSettingsForTesting(SavedSettings saved);

namespace detail {
// Builds the line and sends it to standard output or the queue.
void Write(int level, const std::source_location& where, std::string_view message);
// The line in two steps, for a message formatted in place: everything before
// the message, then the escaping of the message (from message_start on), the
// line feed and the sending.
std::string BeginLine(int level, const std::source_location& where, std::size_t message_hint);
void EndLine(std::string line, std::size_t message_start);

template <class... A>
void WriteFormatted(int level, const std::source_location& where, std::string_view format, const A&... args) {
  std::string line = BeginLine(level, where, format.size() + 16 * sizeof...(A));
  const std::size_t message_start = line.size();
  textfmt::Append(line, format, args...);
  EndLine(std::move(line), message_start);
}
}  // namespace detail

template <class... A>
struct Errorf {
  Errorf(std::string_view format, const A&... args,
         const std::source_location& where = std::source_location::current()) {
    if (Enabled(kLevelError)) detail::WriteFormatted(kLevelError, where, format, args...);
  }
};
template <class... A>
Errorf(std::string_view, const A&...) -> Errorf<A...>;

template <class... A>
struct Waringf {
  Waringf(std::string_view format, const A&... args,
          const std::source_location& where = std::source_location::current()) {
    if (Enabled(kLevelWarning)) detail::WriteFormatted(kLevelWarning, where, format, args...);
  }
};
template <class... A>
Waringf(std::string_view, const A&...) -> Waringf<A...>;

template <class... A>
struct Infof {
  Infof(std::string_view format, const A&... args,
        const std::source_location& where = std::source_location::current()) {
    if (Enabled(kLevelInfo)) detail::WriteFormatted(kLevelInfo, where, format, args...);
  }
};
template <class... A>
Infof(std::string_view, const A&...) -> Infof<A...>;

template <class... A>
struct Debugf {
  Debugf(std::string_view format, const A&... args,
         const std::source_location& where = std::source_location::current()) {
    if (Enabled(kLevelDebug)) detail::WriteFormatted(kLevelDebug, where, format, args...);
  }
};
template <class... A>
Debugf(std::string_view, const A&...) -> Debugf<A...>;

template <class... A>
struct Error {
  Error(const A&... args, const std::source_location& where = std::source_location::current()) {
    if (Enabled(kLevelError)) detail::Write(kLevelError, where, textfmt::Sprint(args...));
  }
};
template <class... A>
Error(const A&...) -> Error<A...>;

template <class... A>
struct Info {
  Info(const A&... args, const std::source_location& where = std::source_location::current()) {
    if (Enabled(kLevelInfo)) detail::Write(kLevelInfo, where, textfmt::Sprint(args...));
  }
};
template <class... A>
Info(const A&...) -> Info<A...>;

// Text escaped as a message is escaped into its line, for the few lines
// printed on standard output beside the logger: "%s" of Escaped{text}.
struct Escaped {
  std::string_view text;
};
void TextFormat(std::string& out, const textfmt::Spec& spec, const Escaped& value);

}  // namespace logs
