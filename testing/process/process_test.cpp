/*
 * Checks how programs are found and how child processes behave, using real children such as sh and
 * sleep. The Process tests assert Started before anything else on a child that should run, so that
 * a failed start prints its reason from Stderr, and then compare output and exit status. Waits of
 * seconds or more are ceilings, not delays: they return as soon as the awaited event has happened.
 */
#include "testing/process/process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "testing/process/program.h"
#include "testing/tempdir/temp_dir.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

TEST(FindProgram, NamesTheProgramItCannotStart) {
  const TempDir dir("tm-process-test");
  ASSERT_TRUE(dir.Made()) << dir.Error().Text();
  const std::string plain_file = (dir / "not-executable").string();
  // The temporary stream closes at the end of this statement, so the file is written before its
  // mode changes. Mode 0644 leaves no execute bit at all.
  std::ofstream(plain_file) << "#!/bin/sh\n";
  ::chmod(plain_file.c_str(), 0644);

  struct Case {
    std::string program;
    errors::Kind kind;
    std::string text;
  };
  // The kinds separate absence from unfitness: /tmp exists and has execute bits, yet it is a
  // directory and so kInvalid.
  for (const Case& c : {
           Case{"/nonexistent/redis-server", errors::Kind::kNotFound, "cannot start /nonexistent/redis-server: not found"},
           Case{"tm-no-such-server", errors::Kind::kNotFound, "cannot start tm-no-such-server: not found on PATH"},
           Case{plain_file, errors::Kind::kInvalid, "cannot start " + plain_file + ": not an executable file"},
           Case{"/tmp", errors::Kind::kInvalid, "cannot start /tmp: not an executable file"},
       }) {
    auto [path, err] = FindProgram(c.program);
    EXPECT_EQ(err.kind(), c.kind) << c.program;
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_EQ(path, "");
  }

  auto [sh, err] = FindProgram("sh");
  ASSERT_FALSE(err) << err.Text();
  // Just the ending is fixed, since the directory depends on PATH.
  EXPECT_TRUE(sh.ends_with("/sh")) << sh;
}

TEST(Process, RunsABareNameFromPathAndReportsAMissingProgramByName) {
  // Whatever the child wrote is there as soon as Wait has seen it end.
  Process sh({{"sh", "-c", "i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done; echo last >&2; exit 3"},
              {}, {}, ""});
  ASSERT_TRUE(sh.Started()) << sh.Stderr();
  EXPECT_EQ(sh.Wait(10s), 3);
  // line0 to line2999 make 60 + 630 + 7200 + 18000 = 25890 bytes, so a failure prints the size
  // instead of the text.
  EXPECT_TRUE(sh.Stdout().ends_with("line2999\n")) << sh.Stdout().size();
  EXPECT_EQ(sh.Stderr(), "last\n");

  Process missing({{"/nonexistent/mariadbd", "--help"}, {}, {}, ""});
  EXPECT_FALSE(missing.Started());
  EXPECT_EQ(missing.Stderr(), "cannot start /nonexistent/mariadbd: not found");
  // A child that never started has no status, the same answer as for one still running; Started
  // tells the two apart.
  EXPECT_EQ(missing.Wait(0ms), std::nullopt);
}

TEST(Process, StopsWaitingForTextOnceTheOutputHasEnded) {
  // A child that ends without the text: the wait ends with its output, long
  // before the hour is out.
  Process sh({{"sh", "-c", "echo partial; echo err >&2"}, {}, {}, ""});
  ASSERT_TRUE(sh.Started()) << sh.Stderr();
  EXPECT_TRUE(sh.WaitForStdout("partial\n", 1h));
  EXPECT_FALSE(sh.WaitForStdout("ready", 1h));
  EXPECT_FALSE(sh.WaitForStderr("ready", 1h));
  EXPECT_EQ(sh.Wait(10s), 0);
}

TEST(Process, RunsInTheGivenDirectoryWithTheGivenEnvironmentAndSaysWhyItCannot) {
  ::setenv("TM_PROCESS_TEST_DROPPED", "x", 1);
  // The added variable and the fallback for the removed one join to "set-" + "unset". The parent
  // has the second one set, so "unset" shows that it was taken out for the child.
  Process sh({{"sh", "-c", "pwd; echo \"$TM_PROCESS_TEST_SET${TM_PROCESS_TEST_DROPPED:-unset}\""},
              {{"TM_PROCESS_TEST_SET", "set-"}},
              {"TM_PROCESS_TEST_DROPPED"},
              "/"});
  ::unsetenv("TM_PROCESS_TEST_DROPPED");
  ASSERT_TRUE(sh.Started()) << sh.Stderr();
  EXPECT_EQ(sh.Wait(10s), 0);
  EXPECT_EQ(sh.StatusText(), "exit status 0");
  EXPECT_EQ(sh.Stdout(), "/\nset-unset\n");

  Process nowhere({{"sh", "-c", "true"}, {}, {}, "/nonexistent-dir"});
  EXPECT_FALSE(nowhere.Started());
  EXPECT_EQ(nowhere.Stderr(), "cannot start sh: No such file or directory");
}

TEST(Process, DiesWithTheThreadThatStartedItWhenAskedTo) {
  std::unique_ptr<Process> orphan;
  std::unique_ptr<Process> survivor;
  std::thread([&] {
    // Sleeping 600 s outlasts the 30 s waits below, so an end within them comes from a signal. The
    // two children differ in the last option alone.
    orphan = std::make_unique<Process>(Process::Options{{"sleep", "600"}, {}, {}, "", true});
    survivor = std::make_unique<Process>(Process::Options{{"sleep", "600"}, {}, {}, "", false});
  }).join();
  ASSERT_TRUE(orphan->Started()) << orphan->Stderr();
  ASSERT_TRUE(survivor->Started()) << survivor->Stderr();
  // Death by a signal counts as 128 plus its number: 128 + 9 = 137 here, 128 + 15 = 143 for
  // SIGTERM below.
  EXPECT_EQ(orphan->Wait(30s), 128 + SIGKILL);
  EXPECT_EQ(orphan->StatusText(), "killed by signal 9");
  EXPECT_EQ(survivor->Wait(0ms), std::nullopt) << "still running";
  survivor->Signal(SIGTERM);
  EXPECT_EQ(survivor->Wait(30s), 128 + SIGTERM);
}

}  // namespace
}  // namespace testsupport
