/*
 * Writes to standard output and standard error, both directly and through stdio, and expects the
 * capture to hold the two parts in order.
 */
#include "testing/output/output_capture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace testsupport {
namespace {

TEST(OutputCapture, TakesWritesAndStdioUntilStopped) {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    OutputCapture out(fd);
    (void)!::write(fd, "raw ", 4);
    std::fputs("stdio ", fd == STDOUT_FILENO ? stdout : stderr);
    // The stdio part may still sit in its buffer here; Text flushes before it reads.
    EXPECT_EQ(out.Text(), "raw stdio ");
    EXPECT_EQ(out.Stop(), "raw stdio ");
    EXPECT_EQ(out.Stop(), "raw stdio ") << "a second Stop gives the same";
  }
}

}  // namespace
}  // namespace testsupport
