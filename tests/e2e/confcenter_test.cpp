// The worker as a process against a configuration service that requires
// signed requests, against fetches that fail, with a password in the
// service address, and with its limit on the namespace size.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "testing/stack/stack.h"

namespace e2e {
namespace {

using namespace testsupport;

using namespace std::chrono_literals;

// These tests start the worker as a process, make the configuration service refuse, garble or
// limit what it serves, and judge the worker by its exit status and its output. Lines are counted
// rather than just searched for, because a failure that repeats cycle after cycle must be logged
// once. The output accumulates over a worker's life, so each later step expects a higher total.
// What the service should hold or require is set before the worker starts. The output is also
// searched for the secrets and passwords that were passed in.
constexpr char kSecret[] = "e2e-s3cret-9f4c";
// Matched word for word against the worker's output, so a change to its message has to be made
// here too.
constexpr char kHint[] =
    "configuration service refused the request (401): the access-key secret (confcenter_secret) is missing or wrong";

class ConfigServiceAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = std::make_unique<Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
    // Set before any worker starts, so that the very first request already has to be signed.
    stack_->Config().SetSecret(kSecret);
  }
  static void Show(const testsupport::Process& worker) {
    // Output is shown only on request; it is enough for the variable to be set, whatever its
    // value.
    if (std::getenv("E2E_SHOW_OUTPUT") != nullptr) {
      std::printf("---- stdout\n%s\n---- stderr\n%s\n", worker.Stdout().c_str(), worker.Stderr().c_str());
    }
  }
  // Counts over all requests the service has on record, not since the last call. The first test
  // checks that it is 0 before changing the secret, so reaching 3 means three new refusals.
  std::size_t Refused() {
    std::size_t n = 0;
    for (const auto& r : stack_->Config().Requests()) n += r.refused ? 1 : 0;
    return n;
  }
  std::unique_ptr<Stack> stack_;
};

TEST_F(ConfigServiceAccess, SignedWorkerLogsEachFailingEpisodeOnce) {
  StackSettings settings;
  stack_->Publish(settings);
  auto worker = stack_->StartWorker({{"confcenter_secret", kSecret}});
  ASSERT_TRUE(worker->WaitForStdout("====load config end", 30s)) << worker->Stdout();
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  EXPECT_EQ(Refused(), 0u);

  // The service's secret changes: refused cycle after cycle, one line.
  stack_->Config().SetSecret("rotated");
  settings.log_level = 3;
  stack_->Publish(settings);
  ASSERT_TRUE(Eventually([&] { return Refused() >= 3; }, 20s));
  stack_->Config().SetSecret(kSecret);
  ASSERT_TRUE(Eventually([&] { return Count(worker->Stdout(), "====load config end") == 2; }, 20s))
      << worker->Stdout();
  EXPECT_EQ(Count(worker->Stdout(), kHint), 1u) << worker->Stdout();
  EXPECT_EQ(Count(worker->Stdout(), "confcenter notifications recovered"), 1u) << worker->Stdout();

  // A fetch that fails, cycle after cycle or once: one line, then one when
  // it works again, and the change is applied.
  struct Case {
    const char* name;
    int status;
    std::string body;
    int count;  // failing fetches; -1: until the test has seen three
    std::string reason;
  };
  const Case cases[] = {
      {"body not UTF-8", 200,
       "{\"namespaceName\":\"tablemates.yaml\",\"configurations\":{\"content\":\"\xff\"}}", -1, ""},
      {"500 once", 500, "", 1, ": status 500 Internal Server Error\n"},
  };
  std::size_t printouts = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lines = Count(worker->Stdout(), "confcenter fetch of tablemates.yaml failing: ");
    const auto fetches = stack_->Config().Requests("/configs/").size();
    stack_->Config().OverrideFetch(Stack::kNamespace, c.status, c.body, c.count);
    settings.log_level = settings.log_level == 2 ? 3 : 2;
    stack_->Publish(settings);
    if (c.count < 0) {
      ASSERT_TRUE(stack_->Config().WaitForRequests("/configs/", fetches + 3, 20s));
      stack_->Config().ClearOverrides();
    }
    ++printouts;
    ASSERT_TRUE(Eventually([&] { return Count(worker->Stdout(), "====load config end") == printouts; }, 20s))
        << worker->Stdout();
    const std::string out = worker->Stdout();
    EXPECT_EQ(Count(out, "confcenter fetch of tablemates.yaml failing: "), lines + 1) << out;
    EXPECT_EQ(Count(out, "confcenter fetch of tablemates.yaml recovered"), lines + 1) << out;
    if (!c.reason.empty()) {
      EXPECT_EQ(Count(out, c.reason), 1u) << out;
    }
    EXPECT_EQ(out.find(kSecret), std::string::npos) << "the secret is shown";
  }

  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0) << worker->Stderr();
  Show(*worker);
}

TEST_F(ConfigServiceAccess, MissingOrWrongSecretIsLoggedOnceWithTheHint) {
  stack_->Publish({});
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"missing", {}},
      {"wrong", {{"confcenter_secret", "not-the-secret"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto worker = stack_->StartWorker(c.env);
    // No signal is sent: without a first configuration, the worker has to give up by itself.
    const auto status = worker->Wait(60s);
    ASSERT_TRUE(status.has_value()) << worker->Stdout();
    Show(*worker);
    EXPECT_EQ(*status, 1);  // nothing to start from
    const std::string out = worker->Stdout();
    // The refusal ends the start as well, yet the hint must not be repeated for that.
    EXPECT_EQ(Count(out, kHint), 1u) << out;
    EXPECT_NE(out.find("confcenter start failed: "), std::string::npos) << out;
    EXPECT_EQ(out.find("not-the-secret"), std::string::npos) << out;
  }
}

// Sets no secret, unlike the fixture above, so these workers run without one.
class ConfigServiceLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = std::make_unique<Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
  }
  std::unique_ptr<Stack> stack_;
};

// A password in confcenter_ip reaches no line: the failing request, the
// failed start and the start-up check show the address masked.
TEST_F(ConfigServiceLimits, PasswordInTheServiceAddressIsMasked) {
  // Nothing listens there, so the request fails and the address gets into the error messages that
  // are checked.
  const std::string closed = ClosedAddress();
  auto worker = stack_->StartWorker({{"confcenter_ip", "tm:pw-9f4c@" + closed}});
  ASSERT_EQ(worker->Wait(60s), 1) << worker->Stdout();
  const std::string out = worker->Stdout();
  EXPECT_EQ(out.find("pw-9f4c"), std::string::npos) << out;
  // The mask replaces the user name as well as the password, while host, port and query stay
  // readable for diagnosis.
  const std::string url = "GET http://******@" + closed + "/notifications/v2?appId=tablemates&cluster=default";
  EXPECT_EQ(Count(out, "confcenter notifications failing: " + url), 1u) << out;
  EXPECT_EQ(Count(out, "confcenter start failed: " + url), 1u) << out;
  EXPECT_EQ(Count(out, " service=******@" + closed + ")\n"), 1u) << out;
}

// TABLEMATES_MAX_NAMESPACE_BYTES bounds the namespace content the worker
// reads; empty, like TABLEMATES_MAX_USERS, it is as if not given; a value
// that is not a positive integer stops the start before the configuration
// service is asked.
TEST_F(ConfigServiceLimits, NamespaceSizeLimitComesFromTheEnvironment) {
  const std::string doc = stack_->Document({});
  stack_->PublishRaw(doc);
  const std::string size = std::to_string(doc.size());
  const std::string below = std::to_string(doc.size() - 1);
  {
    auto worker = stack_->StartWorker({{"TABLEMATES_MAX_NAMESPACE_BYTES", below}});
    ASSERT_EQ(worker->Wait(60s), 1) << worker->Stdout();
    EXPECT_EQ(Count(worker->Stdout(), "confcenter start failed: namespace tablemates.yaml: document of " + size +
                                          " bytes is larger than the limit of " + below + " bytes\n"),
              1u)
        << worker->Stdout();
  }
  const std::map<std::string, std::string> starting[] = {
      {{"TABLEMATES_MAX_NAMESPACE_BYTES", size}},
      {{"TABLEMATES_MAX_NAMESPACE_BYTES", ""}, {"TABLEMATES_MAX_USERS", ""}},
  };
  for (const auto& env : starting) {
    SCOPED_TRACE(env.begin()->second);
    auto worker = stack_->StartWorker(env);
    // Started all through: the consumer runs, and the interrupt is heard.
    ASSERT_TRUE(worker->WaitForStdout("starts up kafka consumer...", 60s)) << worker->Stdout();
    EXPECT_EQ(worker->Stdout().find("start failed"), std::string::npos) << worker->Stdout();
    worker->Signal(SIGINT);
    EXPECT_EQ(worker->Wait(30s), 0) << worker->Stderr();
  }
  for (const std::string value : {"abc", "0", "-1"}) {
    SCOPED_TRACE(value);
    stack_->Config().ClearRequests();
    auto worker = stack_->StartWorker({{"TABLEMATES_MAX_NAMESPACE_BYTES", value}});
    ASSERT_EQ(worker->Wait(30s), 1) << worker->Stdout();
    EXPECT_EQ(Count(worker->Stdout(), "server start failed: TABLEMATES_MAX_NAMESPACE_BYTES=\"" + value +
                                          "\" is not a positive integer\n"),
              1u)
        << worker->Stdout();
    EXPECT_TRUE(stack_->Config().Requests().empty()) << "the configuration service was asked";
  }
}

}  // namespace
}  // namespace e2e
