#include "confcenter/cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/tempdir/temp_dir.h"

namespace {

using Pairs = std::map<std::string, std::string>;

// An empty value must stay distinct from a missing key, which is why the flag is compared along
// with the string.
TEST(Cache, GetSetEraseDump) {
  confcenter::cache c;
  EXPECT_EQ(c.get("never"), (std::pair<std::string, bool>{"", false}));
  c.set("k", "v1");
  c.set("k", "v2");
  c.set("empty", "");
  EXPECT_EQ(c.get("k"), (std::pair<std::string, bool>{"v2", true}));
  EXPECT_EQ(c.get("empty"), (std::pair<std::string, bool>{"", true}));
  c.erase("missing");
  c.erase("empty");
  EXPECT_EQ(c.dump(), (Pairs{{"k", "v2"}}));
}

// Eight threads ask for the same new name at once, and twenty rounds with a fresh map raise the
// chance of hitting the race between lookup and insertion.
TEST(NamespaceCache, ConcurrentMustGetCacheYieldsOneCache) {
  for (int round = 0; round < 20; ++round) {
    confcenter::namespaceCache nc;
    constexpr int kThreads = 8;
    // The latch holds the threads until the last one has started, so that their calls overlap.
    std::latch start(kThreads);
    std::vector<std::shared_ptr<confcenter::cache>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = nc.mustGetCache("ns");
        got[i]->set("from" + std::to_string(i), "x");
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& c : got) ASSERT_EQ(c, got.front());
    // Each thread wrote its own key, so a second cache or a lost write would leave fewer than
    // eight.
    EXPECT_EQ(nc.mustGetCache("ns")->dump().size(), static_cast<std::size_t>(kThreads));
  }
}

TEST(NamespaceCache, DrainForgetsCachesButHoldersKeepTheirs) {
  confcenter::namespaceCache nc;
  auto held = nc.mustGetCache("ns");
  held->set("k", "v");
  nc.drain();
  EXPECT_TRUE(nc.mustGetCache("ns")->dump().empty());
  // held still owns the old cache, so its address cannot be reused and the comparison proves that
  // a new one was made.
  EXPECT_NE(nc.mustGetCache("ns"), held);
  EXPECT_EQ(held->get("k").first, "v");
}

// A limit no dump of these tests comes near.
constexpr std::size_t kAnySize = std::size_t{1} << 30;

class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so no test runs without its
    // directory.
    ASSERT_TRUE(temp_.Made()) << temp_.Error().Text();
    dir_ = temp_.Path();
    path_ = (dir_ / ".app_default").string();
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }
  const testsupport::TempDir temp_{"tm-confcenter-dump"};
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(DumpTest, LoadRestoresWhatDumpWrote) {
  confcenter::namespaceCache written;
  written.mustGetCache("application")->set("a", "1");
  written.mustGetCache("application")->set("multi\nline", std::string("bin\0ary\xff", 8));
  written.mustGetCache("tablemates.yaml")->set("content", "port: 1\n");
  written.mustGetCache("empty");
  ASSERT_FALSE(written.dump(path_));

  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the dump holds secrets
  EXPECT_EQ(Files(), std::vector<std::string>{".app_default"});  // no temporary left behind

  confcenter::namespaceCache read;
  ASSERT_FALSE(read.load(path_, kAnySize));
  for (const char* ns : {"application", "tablemates.yaml", "empty"}) {
    EXPECT_EQ(read.mustGetCache(ns)->dump(), written.mustGetCache(ns)->dump()) << ns;
  }
  EXPECT_EQ(read.decodeInput().value.AsMap().size(), 3u);  // "empty" is there, with no pairs
}

// The old file is longer and has mode 0644, so leftover bytes or a kept mode would show up in the
// checks below.
TEST_F(DumpTest, DumpReplacesAnOlderFileAsAWhole) {
  { std::ofstream(path_) << "old content that is longer than the new one will be"; }
  ::chmod(path_.c_str(), 0644);
  confcenter::namespaceCache nc;
  nc.mustGetCache("n")->set("k", "v");
  ASSERT_FALSE(nc.dump(path_));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  confcenter::namespaceCache read;
  ASSERT_FALSE(read.load(path_, kAnySize));
  EXPECT_EQ(read.mustGetCache("n")->dump(), (Pairs{{"k", "v"}}));
}

TEST_F(DumpTest, DumpIntoAMissingDirectoryFailsAndWritesNothing) {
  confcenter::namespaceCache nc;
  nc.mustGetCache("n")->set("k", "v");
  const auto missing = dir_ / "no" / "such" / ".app_default";
  auto err = nc.dump(missing.string());
  ASSERT_TRUE(err);
  // rfind with position 0 can match only at the start, so this compares the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(err.Text().rfind("open ", 0), 0u) << err.Text();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
}

TEST_F(DumpTest, FailedLoadLeavesNoNamespace) {
  std::string deep_maps;
  for (int i = 0; i < 700'000; ++i) deep_maps += "\x81\xa1" "a";
  deep_maps += "\xa0";
  struct Case {
    const char* name;
    std::string content;  // empty: no file at all
    const char* error_start;
  };
  const Case cases[] = {
      {"missing file", "", "open "},
      {"not a dump", "plain text", "decode "},
      {"wrong shape", std::string("\x81\xa1" "a\x01", 4), "decode "},  // {"a": 1}
      {"wrong value kind", std::string("\x81\xa1" "a\x81\xa1" "k\x02", 7), "decode "},  // {"a": {"k": 2}}
      {"a third level", std::string("\x81\xa1" "a\x81\xa1" "k\x81\xa1" "x\xa1" "y", 12), "decode "},
      {"a list at the top", std::string("\x91\x80", 2), "decode "},
      {"bytes after the map", std::string("\x80\xc0", 2), "decode "},
      // 2 MB of nesting: the parser must refuse it before it descends.
      {"arrays nested 2,000,000 deep", std::string(2'000'000, '\x91') + '\xc0', "decode "},
      {"maps nested 700,000 deep", deep_maps, "decode "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path_);
    if (!c.content.empty()) std::ofstream(path_, std::ios::binary) << c.content;
    confcenter::namespaceCache nc;
    auto before = nc.mustGetCache("before");
    before->set("k", "v");
    const auto err = nc.load(path_, kAnySize);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text().rfind(c.error_start, 0), 0u) << c.name << ": " << err.Text();
    EXPECT_TRUE(nc.decodeInput().value.AsMap().empty()) << c.name;
  }
}

TEST_F(DumpTest, LoadRefusesAFileLargerThanItsLimitUnread) {
  std::ofstream(path_, std::ios::binary) << std::string("\x80", 1);  // an empty dump
  confcenter::namespaceCache nc;
  EXPECT_FALSE(nc.load(path_, 1));
  std::filesystem::resize_file(path_, std::uintmax_t{64} << 30);  // sparse: 64 GiB that take no disk
  nc.mustGetCache("before")->set("k", "v");
  EXPECT_EQ(nc.load(path_, 1 << 20).Text(), "read " + path_ + ": file larger than 1048576 bytes");
  EXPECT_TRUE(nc.decodeInput().value.AsMap().empty());
}

}  // namespace
