/*
 * Points a descriptor at an unlinked temporary file with dup2 and keeps a duplicate of the
 * original to restore later. Text reads the file while writing goes on; Stop takes a last Text
 * before it puts the original back.
 */
#include "testing/output/output_capture.h"

#include <unistd.h>

#include <cstdio>

namespace testsupport {

OutputCapture::OutputCapture(int fd) : fd_(fd) {
  // Text buffered before the capture must go to the old target, or it would be flushed into the
  // file later.
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* tmp = std::tmpfile();  // removed from its directory already: nothing is left behind
  if (tmp == nullptr) return;
  file_ = ::dup(::fileno(tmp));
  std::fclose(tmp);
  saved_ = ::dup(fd_);
  ::dup2(file_, fd_);
}

OutputCapture::~OutputCapture() { Stop(); }

std::string OutputCapture::Text() const {
  std::fflush(stdout);
  std::fflush(stderr);
  std::string text;
  char buf[4096];
  for (off_t at = 0; file_ >= 0;) {
    // pread leaves alone the file offset, which the redirected descriptor shares; moving it would
    // make later writes land in the wrong place.
    const ssize_t n = ::pread(file_, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

std::string OutputCapture::Stop() {
  // saved_ is -1 when no capture is active, so a repeated Stop, or the destructor after it,
  // restores nothing twice.
  if (saved_ >= 0) {
    text_ = Text();
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    ::close(file_);
    file_ = -1;
  }
  return text_;
}

}  // namespace testsupport
