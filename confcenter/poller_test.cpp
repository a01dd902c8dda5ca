/*
 * Tests the JSON and URL forms directly and the longPoller against a fake config service running
 * in the test. The fixture's handler records the names it is called with and fails on demand, so
 * the tests can compare three things: the requests the service saw, the handler's calls and the
 * ids the poller kept. Most cycles run through preload on the test's own thread; the tests of the
 * watcher call start and wait for the service to count requests.
 */
#include "confcenter/poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/configservice/config_service.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ConfigService;

// The ids a notification request carried, by namespace name ("" for an
// entry without a name).
std::map<std::string, std::int64_t> SentIds(const testsupport::RecordedRequest& r) {
  std::map<std::string, std::int64_t> ids;
  for (const auto& n : nlohmann::json::parse(r.Param("notifications"))) {
    // A left-out id reads as 0, which keeps it apart from the -1 of a namespace not yet seen.
    ids[n.value("namespaceName", std::string())] = n.value("notificationId", std::int64_t{0});
  }
  return ids;
}

TEST(NotificationJSON, IdsOfEveryNamespaceWithEmptyFieldsLeftOut) {
  EXPECT_EQ(confcenter::notificatonRepo({}).toString(), "null");
  EXPECT_EQ(confcenter::notificatonRepo({"a", "a"}).toString(), R"([{"namespaceName":"a","notificationId":-1}])");
  EXPECT_EQ(confcenter::notificatonRepo({""}).toString(), R"([{"notificationId":-1}])");
  confcenter::notificatonRepo repo({"a", "b"});
  repo.setNotificationID("b", 0);
  repo.setNotificationID("c", 7);
  const auto parsed = nlohmann::json::parse(repo.toString());
  ASSERT_EQ(parsed.size(), 3u);
  // Looked up by name, so that the test does not depend on the order in which the map gives its
  // entries.
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& n : parsed) by_name[n.value("namespaceName", "")] = n;
  EXPECT_EQ(by_name["a"]["notificationId"], -1);
  EXPECT_FALSE(by_name["b"].contains("notificationId"));  // zero is left out
  EXPECT_EQ(by_name["c"]["notificationId"], 7);
}

TEST(NotificationJSON, ParsesListsAndRefusesTheRest) {
  // The number 1e400 is too large for a double. It stands under a key the decoder ignores, so it
  // must not cost the client the whole list.
  auto [list, err] = confcenter::parseNotifications(
      R"([{"namespaceName":"a","notificationId":5,"messages":{"x":1e400}},{"namespaceName":"b"}])");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].NamespaceName, "a");
  EXPECT_EQ(list[0].NotificationID, 5);
  EXPECT_EQ(list[1].NotificationID, 0);
  EXPECT_TRUE(confcenter::parseNotifications("null").value.empty());
  // In turn: text that is no JSON, an object in place of the array, an id that is a string, and an
  // array element that is no object.
  for (const char* bad : {"not json", R"({"namespaceName":"a"})", R"([{"notificationId":"5"}])", "[1]"}) {
    EXPECT_TRUE(confcenter::parseNotifications(bad).err) << bad;
  }
}

TEST(NotificationURL, EscapesAppClusterAndList) {
  confcenter::Conf conf;
  conf.IP = "config.local:8080";
  conf.AppID = "my app";
  conf.Cluster = "c/1";
  // In a query a space becomes "+" and a slash "%2F", so neither value can run into the next
  // parameter or the path.
  EXPECT_EQ(confcenter::notificationURL(conf, R"([{"notificationId":-1}])"),
            "http://config.local:8080/notifications/v2?appId=my+app&cluster=c%2F1"
            "&notifications=%5B%7B%22notificationId%22%3A-1%7D%5D");
  // An address that brings its own scheme keeps it, and its trailing slash is dropped so that the
  // path does not begin with two.
  conf.IP = "https://config.local/";
  EXPECT_EQ(confcenter::notificationURL(conf, "[]"),
            "https://config.local/notifications/v2?appId=my+app&cluster=c%2F1&notifications=%5B%5D");
}

// A poller against the fake service, with a handler that records its calls
// and fails for the names in fail_.
class PollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [service, err] = ConfigService::Start();
    ASSERT_FALSE(err) << err.Text();
    service_ = std::move(service);
    conf_.AppID = "app";
    conf_.Cluster = "default";
    conf_.IP = service_->Address();
  }
  std::unique_ptr<confcenter::longPoller> MakePoller(std::vector<std::string> names,
                                                     std::chrono::milliseconds timeout = 5s,
                                                     std::chrono::milliseconds interval = 50ms) {
    // The poller gets its own copy of conf_, so a later change to conf_ affects only pollers made
    // after it.
    conf_.NameSpaceNames = std::move(names);
    return std::make_unique<confcenter::longPoller>(
        conf_, interval,
        [this](const std::string& name) -> errors::Error {
          // The handler runs on the watcher's thread once start was called, while the test reads
          // calls_ through Calls; both take mu_. The name is recorded before the failure is
          // chosen, so failed calls are counted too.
          std::lock_guard lock(mu_);
          calls_.push_back(name);
          if (fail_.contains(name)) return errors::New("fetch of " + name + " failed");
          return {};
        },
        timeout);
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  std::unique_ptr<ConfigService> service_;
  confcenter::Conf conf_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::set<std::string> fail_;
};

TEST_F(PollerTest, FirstCycleSendsEveryNamespaceAtMinusOneAndStoresReportedIds) {
  service_->Release("a", {{"k", "v"}});
  service_->Release("b", {{"k", "v"}});
  // Nothing is released under the empty name, so its entry travels without a name and its id must
  // still be -1 after the cycle.
  auto poller = MakePoller({"a", "b", ""});
  ASSERT_FALSE(poller->preload());

  const auto requests = service_->Requests("/notifications/v2");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Param("appId"), "app");
  EXPECT_EQ(requests[0].Param("cluster"), "default");
  EXPECT_EQ(SentIds(requests[0]), (std::map<std::string, std::int64_t>{{"", -1}, {"a", -1}, {"b", -1}}));
  // The handler is called in the order of the response, one name after the other.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(poller->notifications().getNotificationID("a"), service_->NotificationId("a"));
  EXPECT_EQ(poller->notifications().getNotificationID("b"), service_->NotificationId("b"));
  EXPECT_EQ(poller->notifications().getNotificationID(""), -1);
}

TEST_F(PollerTest, AnswersWithoutAListCallNoHandler) {
  struct Case {
    const char* name;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"304", 304, ""},
      {"404", 404, "not found"},
      {"200 empty body", 200, ""},
  };
  for (const Case& c : cases) {
    calls_.clear();
    // The release gives the service a change to report, so it is the overridden answer alone that
    // keeps the handler from being called.
    service_->Release("a", {{"k", "v"}});
    service_->OverrideNotifications(c.status, c.body);
    // A new poller for each case starts at -1 again, so no id can carry over from the case before.
    auto poller = MakePoller({"a"});
    EXPECT_FALSE(poller->preload()) << c.name;
    EXPECT_TRUE(Calls().empty()) << c.name;
    EXPECT_EQ(poller->notifications().getNotificationID("a"), -1) << c.name;
    service_->ClearOverrides();
  }
}

TEST_F(PollerTest, BadListServerErrorOrUnreachableServiceFailsTheCycleAndKeepsIds) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* text;  // how the error ends
    errors::Kind kind;
  };
  // The first case leaves its text empty, and every string ends with the empty one, so only its
  // kind is really compared. Status 599 has no reason phrase, so its text ends at the number.
  const Case cases[] = {
      {"not a list", 200, R"({"not": "a list"})", "", errors::Kind::kInvalid},
      {"500", 500, "server error", ": status 500 Internal Server Error", errors::Kind::kNotReady},
      {"503", 503, "", ": status 503 Service Unavailable", errors::Kind::kNotReady},
      {"599", 599, "", ": status 599", errors::Kind::kNotReady},
  };
  service_->Release("a", {{"k", "v"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    service_->OverrideNotifications(c.status, c.body);
    auto poller = MakePoller({"a"});
    // The same preload call must report the failure and leave both the handler and the stored id
    // alone; otherwise the change would be lost to the next cycle.
    const auto err = poller->preload();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.kind(), c.kind) << err.Text();
    EXPECT_TRUE(err.Text().ends_with(c.text)) << err.Text();
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(poller->notifications().getNotificationID("a"), -1);
  }
  service_->ClearOverrides();

  conf_.IP = "127.0.0.1:1";  // nothing listens there
  auto unreachable = MakePoller({"a"});
  auto err = unreachable->preload();
  ASSERT_TRUE(err);
  // Checks that the error is marked as worth another try rather than its exact kind.
  EXPECT_TRUE(err.Retryable()) << err.Text();
}

TEST_F(PollerTest, FailedHandlerKeepsItsIdOthersMoveOn) {
  service_->Release("a", {{"k", "v"}});
  service_->Release("b", {{"k", "v"}});
  // The name a comes first in the list, so the test also shows that its failure does not end the
  // loop before b is handled.
  fail_ = {"a"};
  auto poller = MakePoller({"a", "b"});
  auto err = poller->preload();
  ASSERT_TRUE(err);
  // The cycle returns a's error although b worked after it, since a success does not clear the
  // result.
  EXPECT_EQ(err.Text(), "fetch of a failed");
  EXPECT_EQ(poller->notifications().getNotificationID("a"), -1);
  EXPECT_EQ(poller->notifications().getNotificationID("b"), service_->NotificationId("b"));

  // The next cycle reports only a again, and retries it.
  fail_.clear();
  calls_.clear();
  ASSERT_FALSE(poller->preload());
  // Only a is fetched again: the second request carries b's new id, so the service has nothing
  // more to report for b.
  EXPECT_EQ(Calls(), std::vector<std::string>{"a"});
  EXPECT_EQ(poller->notifications().getNotificationID("a"), service_->NotificationId("a"));
}

TEST_F(PollerTest, UnconfiguredNamespaceReportedIsHandledAndFollowed) {
  service_->Release("extra", {{"k", "v"}});
  // Makes the service report a namespace that the request did not list. Nothing is released under
  // a, so extra is the only name in the answer.
  service_->SetReportUnsent(true);
  auto poller = MakePoller({"a"});
  ASSERT_FALSE(poller->preload());
  EXPECT_EQ(Calls(), std::vector<std::string>{"extra"});
  // Switched off again to show that extra is now followed by the poller itself: the second request
  // must list it with the id stored in the first cycle.
  service_->SetReportUnsent(false);
  service_->ClearRequests();
  ASSERT_FALSE(poller->preload());
  const auto requests = service_->Requests("/notifications/v2");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(SentIds(requests[0]),
            (std::map<std::string, std::int64_t>{{"a", -1}, {"extra", service_->NotificationId("extra")}}));
}

TEST_F(PollerTest, ServiceThatNeverAnswersFailsAtTheTimeOutAndIsTriedAgain) {
  service_->SetNotificationMode(ConfigService::NotificationMode::kNeverAnswer);
  auto poller = MakePoller({"a"}, 300ms, 100ms);
  const auto start = std::chrono::steady_clock::now();
  auto err = poller->preload();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kTimeout) << err.Text();
  // The time-out is 300 ms; the lower bound of 250 ms leaves some room for timers and still rules
  // out an early failure.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

  poller->start();
  // The first of the three requests is preload's, so the watcher must send two, the second of them
  // after a time-out of its own.
  EXPECT_TRUE(service_->WaitForRequests("/notifications/v2", 3, 5s));  // the watcher keeps trying
  service_->SetNotificationMode(ConfigService::NotificationMode::kNormal);
}

TEST_F(PollerTest, WatcherPicksUpReleasesAndStopWaitsForTheCycleUnderWay) {
  auto poller = MakePoller({"a"});
  ASSERT_FALSE(poller->preload());  // nothing released yet: 304
  // Set after preload, so that only the watcher's request is held open long enough for stop to
  // arrive during it.
  service_->SetHold(2s);
  poller->start();
  // The count includes preload's request, so the second one is the watcher's first.
  ASSERT_TRUE(service_->WaitForRequests("/notifications/v2", 2, 5s));
  // The watcher's request is held now; stop does not cut it short.
  poller->stop();
  service_->Release("a", {{"k", "v"}});
  // Waits up to 1000 times 10 ms, about ten seconds, for the watcher's thread to call the handler.
  for (int i = 0; i < 1000 && Calls().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Calls(), std::vector<std::string>{"a"});
  EXPECT_EQ(poller->notifications().getNotificationID("a"), service_->NotificationId("a"));
  // ... and no further cycle follows.
  std::this_thread::sleep_for(200ms);
  // The pause above is four intervals of 50 ms, enough for a watcher still running to send a third
  // request.
  EXPECT_EQ(service_->Requests("/notifications/v2").size(), 2u);
}

TEST_F(PollerTest, DestroyingAPollerCutsAHeldRequestShort) {
  service_->SetNotificationMode(ConfigService::NotificationMode::kNeverAnswer);
  for (int i = 0; i < 5; ++i) {
    // The request could wait 90 seconds before timing out, so ending within the 2 seconds allowed
    // below must come from the destructor's abort.
    auto poller = MakePoller({"a"}, 90s, 10ms);
    poller->start();
    // The service counts requests over all rounds, so round i waits for i + 1. Waiting here makes
    // sure that a request is in flight when the poller is destroyed.
    ASSERT_TRUE(service_->WaitForRequests("/notifications/v2", i + 1, 5s));
    const auto start = std::chrono::steady_clock::now();
    poller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  service_->SetNotificationMode(ConfigService::NotificationMode::kNormal);
}

}  // namespace
