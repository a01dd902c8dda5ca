/*
 * The first failed write is reported and opens an episode, later ones only add to the count, and
 * the next successful write reports the total and resets both fields.
 */
#include "logs/writetrouble.h"

#include "platform/textfmt/textfmt.h"

namespace logs::detail {

void WriteTrouble::Dropped(const std::string& path, std::error_code reason, std::size_t lines) {
  if (!failing_) {
    textfmt::WriteStderr(textfmt::Sprintf("logs: cannot write %s: %s\n", path, reason.message()));
    failing_ = true;
  }
  dropped_ += lines;
}

void WriteTrouble::Written(const std::string& path) {
  if (!failing_) return;
  textfmt::WriteStderr(textfmt::Sprintf("logs: writing %s again (lines dropped: %d)\n", path, dropped_));
  failing_ = false;
  dropped_ = 0;
}

}  // namespace logs::detail
