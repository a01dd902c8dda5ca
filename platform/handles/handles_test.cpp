/*
 * Checks that the two holders free what they own exactly once, through moves, release and early
 * closing. UniqueFd is tested on real descriptors of /dev/null, Handle with a free function that
 * counts its calls.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

#include "platform/handles/handle.h"
#include "platform/handles/unique_fd.h"

namespace {

// F_GETFD changes nothing and fails on a number that is not open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnceWhenDestroyedReplacedOrClosed) {
  int a = -1;
  {
    handles::UniqueFd fd(OpenNull());
    a = fd.get();
    ASSERT_TRUE(IsOpen(a));
  }
  EXPECT_FALSE(IsOpen(a));

  handles::UniqueFd first(OpenNull());
  const int b = first.get();
  handles::UniqueFd second(OpenNull());
  const int c = second.get();
  first = std::move(second);  // b closed, c now owned by first
  EXPECT_FALSE(IsOpen(b));
  EXPECT_TRUE(IsOpen(c));
  EXPECT_FALSE(second);
  EXPECT_EQ(first.get(), c);

  EXPECT_FALSE(first.Close());
  EXPECT_FALSE(first);
  EXPECT_FALSE(IsOpen(c));
  EXPECT_FALSE(first.Close());  // nothing left to close
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOver) {
  handles::UniqueFd fd(OpenNull());
  const int raw = fd.release();
  EXPECT_FALSE(fd);
  {
    // The move hands over -1, so the end of this scope must not close raw.
    handles::UniqueFd gone = std::move(fd);
  }
  EXPECT_TRUE(IsOpen(raw));
  ::close(raw);
}

TEST(UniqueFd, CloseReportsTheFailure) {
  const int raw = OpenNull();
  handles::UniqueFd fd(raw);
  ::close(raw);  // closed behind the owner's back
  const auto err = fd.Close();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "close: Bad file descriptor");
  // Close lets go of the number before closing, so the owner is empty even after a failure.
  EXPECT_FALSE(fd);
}

int frees = 0;
void CountFree(int* p) {
  ++frees;
  delete p;
}

TEST(Handle, FreesWithTheLibraryFunctionOnlyWhatItHolds) {
  frees = 0;
  { handles::Handle<int, CountFree> empty; }
  EXPECT_EQ(frees, 0);
  {
    handles::Handle<int, CountFree> h(new int(1));
    handles::Handle<int, CountFree> moved = std::move(h);
  }
  // The moved-from handle is null and frees nothing; only moved does.
  EXPECT_EQ(frees, 1);
}

}  // namespace
