/*
 * Forwards the public logging functions to the logger that detail::Instance() returns, so
 * settings, clock and sink are shared by the whole process. Strings and functions taken by value
 * are moved on.
 */
#include "logs/logs.h"

#include "logs/mylog.h"

namespace logs {

void Init(std::string dir, std::string file, std::int64_t level, bool savefile,
          std::initializer_list<std::string_view> prefix) {
  detail::Instance().Init(std::move(dir), std::move(file), level, savefile, prefix);
}

void Flush(std::chrono::milliseconds timeout) { detail::Instance().Flush(timeout); }

bool Enabled(int level) { return detail::Instance().Enabled(level); }

// Needs no instance, since a level's name does not depend on the settings.
std::string_view LevelString(int level) { return detail::mylog::getLevelString(level); }

void SetClockForTesting(Clock clock) { detail::Instance().setClock(std::move(clock)); }

void SetSinkForTesting(Sink sink) { detail::Instance().setSink(std::move(sink)); }

SavedSettings SaveSettingsForTesting() { return detail::Instance().settings(); }

void RestoreSettingsForTesting(SavedSettings saved) {
  // A null pointer leaves the current settings in place.
  if (saved) detail::Instance().restore(*saved);
}

namespace detail {
void Write(int level, const std::source_location& where, std::string_view message) {
  Instance().write(level, where, message);
}
std::string BeginLine(int level, const std::source_location& where, std::size_t message_hint) {
  return Instance().beginLine(level, where, message_hint);
}
// message_start is an offset, not a pointer, so it stays valid when the line grows or is moved.
void EndLine(std::string line, std::size_t message_start) { Instance().endLine(std::move(line), message_start); }
}  // namespace detail

}  // namespace logs
