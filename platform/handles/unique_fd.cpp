/*
 * Closes descriptors for their owner.
 */
#include "platform/handles/unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace handles {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

errors::Error UniqueFd::Close() {
  if (fd_ < 0) return {};
  // release empties the owner first, so a failed close is not tried again by the destructor.
  if (::close(release()) != 0) return errors::Error(errors::Kind::kFailed, std::string("close: ") + std::strerror(errno));
  return {};
}

}  // namespace handles
