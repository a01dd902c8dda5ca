/*
 * Runs the package-wide client against a fake configuration service: a test publishes content with
 * Release, starts the client and looks at the caller's record. Change callbacks run on the
 * client's change thread and hand event and error to the test through the delivered_ inbox. Any
 * write to the record comes before the callback, so a delivery marks the moment when the result
 * can be checked. The fixture sets timing and environment before a client is made, and drops the
 * client before undoing them.
 */
#include "confcenter/confcenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

#include "testing/wait/inbox.h"
#include "confcenter/test_records.h"
#include "testing/configservice/config_service.h"
#include "testing/configservice/fixture.h"
#include "testing/configservice/scoped_env.h"
#include "testing/output/output_capture.h"

namespace {

using namespace std::chrono_literals;
using confcenter::ChangeEvent;
using confcenter::ChangeType;
using testsupport::Server;
using testsupport::ConfigService;
using testsupport::ScopedEnv;

struct Delivered {
  ChangeEvent event;
  errors::Error err;
};

// The package-wide client against the fake service, from the environment,
// in a working directory of its own.
class StartTest : public testsupport::ConfigServiceTest {
 protected:
  // The settings file is looked up by a relative name, so a test that writes or removes
  // "confcenter.json" needs a directory of its own.
  StartTest() : ConfigServiceTest(WorkDir::kCurrent) {}
  void SetUp() override {
    ConfigServiceTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before service_ is used.
    if (HasFatalFailure()) return;
    confcenter::SetTimingForTesting(confcenter::Timing{50ms, 5s, 2s});
    env_.emplace(std::map<std::string, std::string>{
        {"confcenter_appid", "tablemates"},
        {"confcenter_ip", service_->Address()},
        {"confcenter_namespaces", "tablemates.yaml"},
        {"confcenter_onenamespacemode", "1"},
        {"confcenter_tagname", "yaml"},
    });
  }
  void TearDown() override {
    // The client goes first, while service_ and delivered_ still exist, because its threads use
    // both.
    confcenter::ResetForTesting();
    confcenter::SetTimingForTesting(std::nullopt);
    env_.reset();
    ConfigServiceTest::TearDown();
  }

  auto Callback() {
    return [this](const ChangeEvent& event, const errors::Error& err) { delivered_.Push({event, err}); };
  }

  // Set once per test and put back in TearDown; a test that needs other
  // values nests a guard of its own on the stack.
  std::optional<ScopedEnv> env_;
  testsupport::Inbox<Delivered> delivered_;
};

TEST_F(StartTest, DecodesAtStartAndReplacesTheRecordOnEveryChange) {
  service_->Release("tablemates.yaml", {{"content", testsupport::kServerYaml}});
  Server record;
  ASSERT_FALSE(confcenter::StartAndUnmarshalOnChange(&record, Callback()));
  EXPECT_EQ(record.Port, 8080);
  ASSERT_NE(record.Redis, nullptr);
  const auto first_log = record.Log;
  EXPECT_FALSE(delivered_.PopFor(100ms).has_value());  // no callback for the first load

  // A release that changes the port and drops the redis section.
  std::string next = testsupport::kServerYaml;
  // 10 is the length of "port: 8080". The erase below takes everything from "redis:" up to
  // "kafka:", so it relies on that order of the sections in kServerYaml.
  next.replace(next.find("port: 8080"), 10, "port: 9090");
  next.erase(next.find("redis:"), next.find("kafka:") - next.find("redis:"));
  service_->Release("tablemates.yaml", {{"content", next}});
  auto d = delivered_.PopFor(5s);
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->err) << d->err.Text();
  EXPECT_EQ(d->event.Namespace, "tablemates.yaml");
  EXPECT_EQ(d->event.Changes.at("content").ChangeType, ChangeType::MODIFY);
  EXPECT_EQ(record.Port, 9090);
  EXPECT_EQ(record.Redis, nullptr);  // the removed section ends absent
  ASSERT_NE(record.Log, nullptr);
  EXPECT_NE(record.Log, first_log);  // new sections; the old one was not touched
  EXPECT_EQ(first_log->Dir, "../log");

  // A change that does not decode reaches the callback and leaves the record.
  service_->Release("tablemates.yaml", {{"content", "port: not-a-number\nrun_mode: broken\n"}});
  d = delivered_.PopFor(5s);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->err);
  // The failed decode went into a separate record, so even run_mode, which is valid text in that
  // release, does not reach the caller's record.
  EXPECT_EQ(record.Port, 9090);
  EXPECT_EQ(record.RunMode, "release");

  // The next good change decodes from the caches again.
  service_->Release("tablemates.yaml", {{"content", "port: 1\n"}});
  d = delivered_.PopFor(5s);
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->err) << d->err.Text();
  EXPECT_EQ(record.Port, 1);
  // Each change decodes into an empty record, so whatever this release does not name ends empty.
  EXPECT_EQ(record.RunMode, "");
  EXPECT_EQ(record.Log, nullptr);
}

// A release that would leave the record empty, or whose document is not
// one mapping, reaches the callback as an error naming why, and the record
// keeps what it held; the next good release is decoded as usual.
TEST_F(StartTest, ReleasesThatDecodeToNothingAreRefusedAndTheRecordKept) {
  service_->Release("tablemates.yaml", {{"content", testsupport::kServerYaml}});
  Server record;
  ASSERT_FALSE(confcenter::StartAndUnmarshalOnChange(&record, Callback()));
  ASSERT_EQ(record.Port, 8080);
  struct Case {
    const char* content;
    const char* error;
  };
  const Case cases[] = {
      {"", "nothing to decode: no namespace holds any content (namespaces: tablemates.yaml)"},
      {"# port: 1\n", "nothing to decode: no namespace holds any content (namespaces: tablemates.yaml)"},
      {"- port: 1\n", "namespace tablemates.yaml: the document is a list, not a map"},
      {"port 1\n", "namespace tablemates.yaml: the document is a text, not a map"},
      {"---\n---\nport: 1\n", "namespace tablemates.yaml: yaml: line 2: a second document starts here; a namespace holds one"},
      {"port: 2\n---\nport: 3\n", "namespace tablemates.yaml: yaml: line 2: a second document starts here; a namespace holds one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Each content differs from the release before it, so every step is a change for the client to
    // report.
    service_->Release("tablemates.yaml", {{"content", c.content}});
    auto d = delivered_.PopFor(5s);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->err.Text(), c.error);
    EXPECT_EQ(record.Port, 8080);
    ASSERT_NE(record.Redis, nullptr);
  }
  service_->Release("tablemates.yaml", {{"content", "port: 4\n"}});
  auto d = delivered_.PopFor(5s);
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->err) << d->err.Text();
  EXPECT_EQ(record.Port, 4);
}

TEST_F(StartTest, RecordLockIsHeldForTheCopyAndReleasedBeforeTheCallback) {
  service_->Release("tablemates.yaml", {{"content", "port: 1\n"}});
  Server record;
  std::shared_mutex record_lock;
  std::atomic<bool> lock_free_in_callback = false;
  ASSERT_FALSE(confcenter::StartAndUnmarshalOnChange(
      &record,
      [&](const ChangeEvent& event, const errors::Error& err) {
        // Runs on the change thread after the copy, when the test no longer holds its shared lock,
        // so try_lock shows whether the copy's exclusive lock is gone. It is unlocked before the
        // Push, which wakes the test to take the lock itself.
        lock_free_in_callback = record_lock.try_lock();
        if (lock_free_in_callback) record_lock.unlock();
        delivered_.Push({event, err});
      },
      &record_lock));

  {
    // The copy needs the lock exclusively, so this shared hold delays it, and with it the callback
    // that comes after the copy.
    std::shared_lock reader(record_lock);
    service_->Release("tablemates.yaml", {{"content", "port: 2\n"}});
    EXPECT_FALSE(delivered_.PopFor(300ms).has_value());  // the copy waits for the reader
    EXPECT_EQ(record.Port, 1);
  }
  auto d = delivered_.PopFor(5s);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(lock_free_in_callback);
  std::shared_lock reader(record_lock);
  EXPECT_EQ(record.Port, 2);
}

TEST_F(StartTest, StartErrorsComeBackUnchangedAndSetUpNothing) {
  // The environment still holds the old address, so the client is made and stored before its start
  // fails.
  service_.reset();  // nothing listens at the address any more
  Server record;
  auto err = confcenter::StartAndUnmarshalOnChange(&record, Callback());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kUnavailable) << err.Text();
  // The client is the default one all the same.
  auto client = confcenter::defaultClient();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->conf().AppID, "tablemates");
}

TEST_F(StartTest, DecodingErrorAtStartIsReturnedWithTheOtherFieldsFilled) {
  // The quoted '80' is text, not a number. The first load decodes straight into the caller's
  // record, so run_mode stays filled despite the error; on a later change it would be dropped
  // together with the fresh record.
  service_->Release("tablemates.yaml", {{"content", "port: '80'\nrun_mode: dev\n"}});
  Server record;
  auto err = confcenter::StartAndUnmarshal(&record);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("Port"), std::string::npos) << err.Text();
  EXPECT_EQ(record.RunMode, "dev");
}

TEST_F(StartTest, WithoutTheEnvironmentTheSettingsFileIsRead) {
  service_->Release("tablemates.yaml", {{"content", "run_mode: from-file\n"}});
  // Hides the address set in SetUp, so NewConfWithENV fails and Start turns to the file.
  const ScopedEnv only_appid(std::map<std::string, std::string>{{"confcenter_appid", "tablemates"}});
  std::ofstream("confcenter.json") << R"({"appId": "tablemates", "cluster": "default", "ip": ")"
                                   << service_->Address()
                                   << R"(", "namespaceNames": ["tablemates.yaml"], "oneNamespaceMode": true,
                                        "tagname": "yaml"})";
  Server record;
  ASSERT_FALSE(confcenter::StartAndUnmarshal(&record));
  EXPECT_EQ(record.RunMode, "from-file");
  const std::string file = std::filesystem::absolute("confcenter.json").string();
  EXPECT_TRUE(confcenter::SettingsFallbackHint().value_or("").ends_with(
      " not set, so the settings were read from " + file + "; see tablemates --help"))
      << confcenter::SettingsFallbackHint().value_or("");

  // With the file gone as well, Start returns the open error that NewConf also prints, and the
  // hint changes from "read from" to "looked for in".
  std::filesystem::remove("confcenter.json");
  testsupport::OutputCapture capture(STDOUT_FILENO);
  auto err = confcenter::Start();
  const std::string out = capture.Stop();
  ASSERT_TRUE(err);
  EXPECT_EQ(out, "err: " + err.Text() + "\n");
  EXPECT_TRUE(confcenter::SettingsFallbackHint().value_or("").ends_with(
      " not set, so the settings were looked for in " + file + "; see tablemates --help"))
      << confcenter::SettingsFallbackHint().value_or("");
}

TEST_F(StartTest, EmptyTagNameBecomesConfig) {
  // The two keys differ only in case. Under the "yaml" tag the other tests fill Port from "port",
  // which would give 6 here; getting 5 shows that the tag key is "config".
  service_->Release("tablemates.yaml", {{"content", "Port: 5\nport: 6\n"}});
  confcenter::Conf conf;
  conf.AppID = "tablemates";
  conf.Cluster = "default";
  conf.IP = service_->Address();
  conf.NameSpaceNames = {"tablemates.yaml"};
  conf.OneNamespaceMode = true;
  ASSERT_FALSE(confcenter::StartWithConf(conf));
  auto client = confcenter::defaultClient();
  EXPECT_EQ(client->conf().TagName, "config");
  Server record;
  ASSERT_FALSE(client->Unmarshal(&record));
  EXPECT_EQ(record.Port, 5);  // matched by the field's own name
  EXPECT_FALSE(confcenter::Stop());
}

}  // namespace
