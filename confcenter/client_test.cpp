/*
 * Exercises the confcenter client, first through free functions that need no service, then through
 * ClientTest against a fake config service. There, Release puts content into service_, NewClient
 * builds a client from conf_ and timing_, and Start fetches the followed namespaces before it
 * returns. Later releases travel from a notification request to a fetch, then into the caches and,
 * when somebody watches, into events_ as a ChangeEvent. Health reports take their own way into
 * health_. Changes to conf_ and timing_ have to come before NewClient, and an override has to be
 * in place before the release whose fetch it should hit.
 */
#include "confcenter/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "confcenter/local_ip.h"
#include "platform/http/client.h"
#include "testing/configservice/config_service.h"
#include "testing/configservice/fixture.h"
#include "testing/wait/eventually.h"
#include "testing/wait/inbox.h"

namespace {

using namespace std::chrono_literals;
using confcenter::Change;
using confcenter::ChangeEvent;
using confcenter::ChangeType;
using Pairs = std::map<std::string, std::string>;
using testsupport::ConfigService;

using testsupport::Eventually;

TEST(ChangeType, Names) {
  EXPECT_EQ(confcenter::String(ChangeType::ADD), "ADD");
  EXPECT_EQ(confcenter::String(ChangeType::MODIFY), "MODIFY");
  EXPECT_EQ(confcenter::String(ChangeType::DELETE), "DELETE");
  // Values outside the enum, above or below it, must give a fixed text instead of reading past a
  // table or failing.
  EXPECT_EQ(confcenter::String(static_cast<ChangeType>(7)), "UNKNOW");
  EXPECT_EQ(confcenter::String(static_cast<ChangeType>(-1)), "UNKNOW");
  // Formatting a whole Change prints the old value, the new value and the type by its name, not by
  // its number.
  EXPECT_EQ(textfmt::Sprintf("%v", Change{"a", "b", ChangeType::MODIFY}), "{a b MODIFY}");
}

TEST(ConfigURL, EscapesPathPartsAndTheReleaseKey) {
  confcenter::Conf conf;
  conf.IP = "10.0.0.1:8080";
  conf.AppID = "app 1";
  conf.Cluster = "default";
  // A space turns into "+", while "/", "#", "&" and "=" turn into %2F, %23, %26 and %3D. Left as
  // they are, "/" would add a path segment, "#" would cut off the rest as a fragment and "&" would
  // begin another parameter.
  const std::string url = confcenter::configURL(conf, "a.yaml/x#y", "20240101-ab&c=d");
  const std::string head =
      "http://10.0.0.1:8080/configs/app+1/default/a.yaml%2Fx%23y?releaseKey=20240101-ab%26c%3Dd&ip=";
  // Fatal on purpose: a url shorter than head would make the substr in the next check throw.
  ASSERT_EQ(url.substr(0, head.size()), head);
  EXPECT_EQ(url.substr(head.size()), confcenter::getLocalIP());
  conf.IP = "https://10.0.0.1:8443";
  EXPECT_TRUE(confcenter::configURL(conf, "a.yaml", "").starts_with("https://10.0.0.1:8443/configs/app+1/default/a.yaml?"));
}

TEST(ParseResult, UnknownKeysMayHoldAnyValueAndConfigurationsAreNeverQuoted) {
  // 1e400 is too large for a double and null has no string form, yet both sit under the unknown
  // key "extra" and so must not fail the parse.
  auto [r, err] = confcenter::parseResult(
      R"({"appId":"tm","namespaceName":"a","configurations":{"k":"v"},"releaseKey":"r","extra":[1e400,{"x":null}]})");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.NamespaceName, "a");
  EXPECT_EQ(r.Configurations, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(r.ReleaseKey, "r");

  // Two wrong kinds: a string where the map belongs, and a number where a value string belongs.
  // The error has to name the field, but must not repeat what stood in the body.
  for (const char* body : {R"({"configurations":"password: s3cr3t"})", R"({"configurations":{"password":20240607}})"}) {
    auto [bad, berr] = confcenter::parseResult(body);
    ASSERT_TRUE(berr) << body;
    EXPECT_EQ(berr.Text().find("s3cr3t"), std::string::npos) << berr.Text();
    EXPECT_EQ(berr.Text().find("20240607"), std::string::npos) << berr.Text();
    EXPECT_NE(berr.Text().find("Configurations"), std::string::npos) << berr.Text();
  }
}

TEST(DumpFileName, AppAndCluster) {
  confcenter::Conf conf;
  conf.AppID = "app";
  // The underscore stays even when no cluster is set.
  EXPECT_EQ(confcenter::Client(conf).getDumpFileName(), ".app_");
  conf.Cluster = "c";
  EXPECT_EQ(confcenter::Client(conf).getDumpFileName(), ".app_c");
}

// A client against the fake service, in a working directory of its own (the
// dump file lands there).
class ClientTest : public testsupport::ConfigServiceTest {
 protected:
  ClientTest() : ConfigServiceTest(WorkDir::kCurrent) {}
  void SetUp() override {
    ConfigServiceTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here, before service_ is used.
    if (HasFatalFailure()) return;
    conf_.AppID = "app";
    conf_.Cluster = "default";
    conf_.IP = service_->Address();
    conf_.NameSpaceNames = {"application", "tablemates.yaml"};
  }
  std::shared_ptr<confcenter::Client> NewClient() {
    // The handler keeps a pointer to the fixture, so a client must be gone before the fixture is.
    // Tests hold their clients in local variables, which sees to that.
    return confcenter::NewClient(conf_, timing_, [this](const confcenter::RequestHealth& h) {
      std::lock_guard lock(health_mu_);
      // The refused flag only counts when failure is set. A report for "notifications" therefore
      // becomes "notifications refused", "notifications failing" or "notifications recovered".
      health_.push_back(h.request + (h.failure ? (h.refused ? " refused" : " failing") : " recovered"));
    });
  }
  // Returns a copy made under the lock, because the client can report from its own thread while
  // the test compares.
  std::vector<std::string> Health() {
    std::lock_guard lock(health_mu_);
    return health_;
  }
  // Lets a test that loops over cases compare the reports of one case alone.
  void ClearHealth() {
    std::lock_guard lock(health_mu_);
    health_.clear();
  }

  // Collects the events of client in events_.
  void Watch(confcenter::Client& client) {
    // Releases made before this call are not seen as events, so tests call Start first and then
    // Watch: the first fill of the caches stays out of events_.
    client.OnConfigChange([this](const ChangeEvent& e) { events_.Push(e); });
  }
  // Gives nothing when no event arrives in time. Tests that expect silence pass a short timeout,
  // as the whole of it is waited out.
  std::optional<ChangeEvent> NextEvent(std::chrono::milliseconds timeout = 5s) { return events_.PopFor(timeout); }

  confcenter::Conf conf_;
  // Handed over when NewClient runs; a test that needs another limit changes it before that.
  confcenter::Timing timing_{50ms, 5s, 2s};
  testsupport::Inbox<ChangeEvent> events_;
  std::mutex health_mu_;
  std::vector<std::string> health_;  // what the health handler heard
};

TEST_F(ClientTest, StartFetchesEveryNamespace) {
  service_->Release("application", {{"timeout", "30"}, {"empty", ""}});
  service_->Release("tablemates.yaml", {{"content", "port: 1\n"}});
  auto client = NewClient();
  ASSERT_FALSE(client->Start());
  EXPECT_EQ(client->GetStringValue("timeout", "none"), "30");
  // A key stored with an empty value reads like a missing one here and gives the default, though
  // GetAllKeys below still lists it.
  EXPECT_EQ(client->GetStringValue("empty", "none"), "none");
  EXPECT_EQ(client->GetStringValue("missing", "none"), "none");
  EXPECT_EQ(client->GetNameSpaceContent("tablemates.yaml", ""), "port: 1\n");
  auto keys = client->GetAllKeys("application");
  // Sorted so that the check does not depend on the order in which the cache returns its keys.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"empty", "timeout"}));
  EXPECT_TRUE(client->GetAllKeys("never.followed").empty());
  EXPECT_EQ(client->getReleaseKey("application"), service_->ReleaseKey("application"));

  const auto fetches = service_->Requests("/configs/");
  ASSERT_EQ(fetches.size(), 2u);
  for (const auto& f : fetches) {
    EXPECT_EQ(f.Param("releaseKey"), "") << f.target;  // nothing stored yet
    EXPECT_EQ(f.Param("ip"), confcenter::getLocalIP()) << f.target;
    // The parameter has to be present even on a host without a usable address, where getLocalIP
    // gives an empty text.
    EXPECT_NE(f.target.find("&ip="), std::string::npos) << f.target;
  }
}

TEST_F(ClientTest, ReleaseProducesAddModifyAndDeleteWithOldAndNewValues) {
  service_->Release("application", {{"same", "1"}, {"changed", "old"}, {"removed", "gone"}, {"emptied", "x"}});
  auto client = NewClient();
  ASSERT_FALSE(client->Start());
  Watch(*client);
  // Read before the next release, which gives the service a new key.
  const std::string first_key = service_->ReleaseKey("application");

  service_->Release("application", {{"same", "1"}, {"changed", "new"}, {"added", "fresh"}, {"emptied", ""}});
  auto event = NextEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->Namespace, "application");
  // Whether the key exists decides the type, not whether the value is empty: "emptied" is still
  // there with "" and counts as MODIFY, while "removed" is gone and counts as DELETE. "same" has
  // equal values and must not appear at all.
  EXPECT_EQ(event->Changes, (std::map<std::string, Change>{
                                {"changed", {"old", "new", ChangeType::MODIFY}},
                                {"added", {"", "fresh", ChangeType::ADD}},
                                {"removed", {"gone", "", ChangeType::DELETE}},
                                {"emptied", {"x", "", ChangeType::MODIFY}},
                            }));
  // Checked straight after the event without waiting, so the cache has to be updated before the
  // event is handed over.
  EXPECT_EQ(client->caches().mustGetCache("application")->dump(),
            (Pairs{{"same", "1"}, {"changed", "new"}, {"added", "fresh"}, {"emptied", ""}}));
  EXPECT_EQ(client->GetStringValue("emptied", "default"), "default");

  // The second fetch sent the release key the first one stored.
  const auto fetches = service_->Requests("/configs/app/default/application");
  // Index 0 is the fetch made by Start, index 1 the one that followed the notification.
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[1].Param("releaseKey"), first_key);
  EXPECT_EQ(client->getReleaseKey("application"), service_->ReleaseKey("application"));
}

TEST_F(ClientTest, SameContentAgainGivesNoEventButStoresTheReleaseKeyAndDump) {
  conf_.EnableLocalCache = true;
  service_->Release("application", {{"k", "v"}});
  auto client = NewClient();
  ASSERT_FALSE(client->Start());
  Watch(*client);
  // Start has written a dump already. With that one removed, a file under this name proves that
  // the second release went through.
  std::filesystem::remove(client->getDumpFileName());

  const std::string key = service_->Release("application", {{"k", "v"}});
  // The dump is written after the release key is stored.
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(client->getDumpFileName()); }));
  EXPECT_EQ(client->getReleaseKey("application"), key);
  // By now the release is known to be processed, so a short wait is enough to show that no event
  // follows.
  EXPECT_FALSE(NextEvent(300ms).has_value());
}

// One failed fetch after a notification: the namespace keeps its id, so the
// next cycle fetches it again and the release is applied.
TEST_F(ClientTest, FailingFetchIsRetriedInTheNextCycle) {
  struct Case {
    const char* name;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"not JSON", 200, "this is not JSON"},
      {"500", 500, "oops"},
  };
  service_->Release("application", {{"k", "v0"}});
  auto client = NewClient();
  ASSERT_FALSE(client->Start());
  Watch(*client);
  int version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = service_->Requests("/configs/").size();
    const std::string old_value = "v" + std::to_string(version);
    const std::string value = "v" + std::to_string(++version);
    // The last argument limits the override to a single fetch. It is set before the release,
    // otherwise the fetch could get the good answer first.
    service_->OverrideFetch("application", c.status, c.body, 1);
    // The first case goes from "v0" to "v1", the second from "v1" to "v2". Each event must carry
    // the value before it as old value, which shows that the failed fetch left the cache alone.
    service_->Release("application", {{"k", value}});
    auto event = NextEvent();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->Changes.at("k"), (Change{old_value, value, ChangeType::MODIFY}));
    EXPECT_EQ(service_->Requests("/configs/").size(), before + 2);  // the failed one, the retry
    // Polled, since the event may be received before the client's thread has finished its cycle;
    // the next case then starts from a working state.
    EXPECT_TRUE(Eventually([&] { return client->requestStatus().last_ok; }));
  }
}

TEST_F(ClientTest, FetchThatKeepsFailingIsReportedOnceAndRetriedUntilItWorks) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* heard;
  };
  const Case cases[] = {
      {"not UTF-8", 200, "{\"namespaceName\":\"application\",\"configurations\":{\"k\":\"\xff\xfe\"}}",
       "fetch of application failing"},
      // Refused fetches, and those the service fails to answer, keep the
      // namespace's id: the release is not lost.
      {"refused", 401, "", "fetch of application refused"},
      {"500", 500, "oops", "fetch of application failing"},
      {"503", 503, "", "fetch of application failing"},
  };
  service_->Release("application", {{"k", "v0"}});
  auto client = NewClient();
  ASSERT_FALSE(client->Start());
  Watch(*client);
  int version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearHealth();
    // Without a count the override stays until ClearOverrides, so every retry fails too.
    service_->OverrideFetch("application", c.status, c.body);
    const auto before = service_->Requests("/configs/").size();
    const std::string value = "v" + std::to_string(++version);
    service_->Release("application", {{"k", value}});
    // Four failed fetches have to happen before the service recovers, and still just one failure
    // report is expected below.
    ASSERT_TRUE(service_->WaitForRequests("/configs/", before + 4, 5s));
    service_->ClearOverrides();
    auto event = NextEvent();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->Changes.at("k").NewValue, value);
    // Read right after the event, so the recovery has to be reported before the event is handed
    // over.
    EXPECT_EQ(Health(), (std::vector<std::string>{c.heard, "fetch of application recovered"}));
  }
}

TEST_F(ClientTest, FetchErrorsAndOtherStatuses) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool fails;
  };
  // 304 and 404 are answers without new content: no error, no event, cache untouched. Server
  // errors and bodies that do not decode are errors.
  const Case cases[] = {
      {"not JSON", 200, "{", true},
      {"wrong kinds", 200, R"({"namespaceName":"application","configurations":{"k":5}})", true},
      {"configurations not a map", 200, R"({"configurations":"k=v"})", true},
      {"304", 304, "", false},
      {"404", 404, "", false},
      {"500", 500, "oops", true},
      {"502", 502, "", true},
  };
  service_->Release("application", {{"k", "v"}});
  for (const Case& c : cases) {
    service_->OverrideFetch("application", c.status, c.body);
    // Start is not called, so no watcher runs and sync is the only source of requests. A new
    // client for each case keeps the caches empty at the beginning.
    auto client = NewClient();
    auto [event, err] = client->sync("application");
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.name << ": " << err.Text();
    EXPECT_FALSE(event.has_value()) << c.name;
    EXPECT_TRUE(client->caches().mustGetCache("application")->dump().empty()) << c.name;
  }
  service_->ClearOverrides();
}

TEST_F(ClientTest, RequestStatusFollowsTheLatestRequestAndThePollsThatWorked) {
  using Clock = std::chrono::system_clock;
  service_->Release("application", {{"k", "v1"}});
  auto client = NewClient();
  // Before the first request there is nothing to judge, which any tells apart from a failed
  // request.
  EXPECT_FALSE(client->requestStatus().any);
  const auto started = Clock::now();
  ASSERT_FALSE(client->Start());
  auto status = client->requestStatus();
  EXPECT_TRUE(status.any);
  EXPECT_TRUE(status.last_ok);
  ASSERT_TRUE(status.last_poll_ok.has_value());
  EXPECT_GE(*status.last_poll_ok, started);
  EXPECT_LE(*status.last_poll_ok, Clock::now());

  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* path;  // the requests that fail
  };
  int version = 1;
  // The value changes with each call, so every release is a real change for the client.
  const auto release = [&] { service_->Release("application", {{"k", "v" + std::to_string(++version)}}); };
  const Case cases[] = {
      {"notifications not JSON", [this] { service_->OverrideNotifications(200, "{"); }, "/notifications/v2"},
      {"notifications 500", [this] { service_->OverrideNotifications(500, ""); }, "/notifications/v2"},
      // The notification request works; the fetch it leads to does not,
      // and is tried again every cycle.
      {"fetch not JSON",
       [&] {
         // The override comes first; after release() the client could fetch the good content
         // before the override is in place.
         service_->OverrideFetch("application", 200, "{");
         release();
       },
       "/configs/"},
      {"fetch 503",
       [&] {
         service_->OverrideFetch("application", 503, "");
         release();
       },
       "/configs/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = service_->Requests(c.path).size();
    c.fail();
    // A poll that ended before the first failing request is the last to work.
    ASSERT_TRUE(service_->WaitForRequests(c.path, before + 1, 5s));
    const auto last_worked = client->requestStatus().last_poll_ok;
    // Failing all along, also between a fetch's tries, when the notification
    // request that leads to the next one has worked.
    for (std::size_t n = before + 2; n <= before + 4; ++n) {
      ASSERT_TRUE(service_->WaitForRequests(c.path, n, 5s));
      status = client->requestStatus();
      EXPECT_EQ(status.last_poll_ok, last_worked);
      EXPECT_FALSE(status.last_ok);
    }
    service_->ClearOverrides();
    EXPECT_TRUE(Eventually([&] {
      status = client->requestStatus();
      // Both are needed: last_ok shows that the latest request worked, and the later time shows
      // that a whole poll has worked since the failures.
      return status.last_ok && status.last_poll_ok > last_worked;
    }));
  }
}

TEST_F(ClientTest, ResponseNameDecidesCacheReleaseKeyAndEvent) {
  // The client asks for "application" but the body names "other". The name in the body wins for
  // the cache, the release key and the event.
  service_->OverrideFetch("application", 200,
                          R"({"namespaceName":"other","configurations":{"k":"v"},"releaseKey":"rk-9"})");
  auto client = NewClient();
  // Called here first so that the client counts as watched before the update runs; starting the
  // thread alone would not guarantee that order.
  client->WatchUpdate();
  // The hand-over waits for a receiver, so the update below would not return if the same thread
  // had to receive the event afterwards.
  std::thread receiver([&] {
    if (auto e = client->WatchUpdate()->Receive()) events_.Push(*e);
  });
  ASSERT_FALSE(client->handleNamespaceUpdate("application"));
  receiver.join();
  // The receiver has pushed the event before join returned, hence no waiting time.
  auto event = NextEvent(0ms);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->Namespace, "other");
  EXPECT_EQ(client->caches().mustGetCache("other")->dump(), (Pairs{{"k", "v"}}));
  EXPECT_EQ(client->getReleaseKey("other"), "rk-9");
  EXPECT_EQ(client->getReleaseKey("application"), "");
  EXPECT_TRUE(client->GetAllKeys("application").empty());
}

TEST_F(ClientTest, ResponseWithoutConfigurationsEmptiesTheNamespace) {
  service_->Release("application", {{"a", "1"}, {"b", "2"}});
  auto client = NewClient();
  ASSERT_FALSE(client->Start());
  // An empty map means that the namespace holds nothing now, not that nothing changed, so each
  // cached key is reported as deleted with its old value.
  auto event = client->handleResult(confcenter::result{"application", {}, "rk"});
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->Changes, (std::map<std::string, Change>{{"a", {"1", "", ChangeType::DELETE}},
                                                           {"b", {"2", "", ChangeType::DELETE}}}));
  EXPECT_TRUE(client->GetAllKeys("application").empty());
}

TEST_F(ClientTest, HeldNotificationIsCutAtTheTimeOut) {
  service_->SetNotificationMode(ConfigService::NotificationMode::kNeverAnswer);
  // Start has to give up after this time, since the service will not answer. The bound of 5s below
  // leaves room for a slow machine.
  timing_.notificationTimeout = 300ms;
  auto client = NewClient();
  const auto start = std::chrono::steady_clock::now();
  auto err = client->Start();
  ASSERT_TRUE(err);
  // The kind matters, not just the failure: a request that was cut off must be told apart from a
  // refused or broken one.
  EXPECT_EQ(err.kind(), errors::Kind::kTimeout) << err.Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  service_->SetNotificationMode(ConfigService::NotificationMode::kNormal);
}

TEST_F(ClientTest, UnreachableServiceAtStartFallsBackToTheDump) {
  conf_.EnableLocalCache = true;
  service_->Release("application", {{"k", "from the service"}});
  {
    auto client = NewClient();
    ASSERT_FALSE(client->Start());  // writes the dump
  }
  service_.reset();  // the service goes away

  auto client = NewClient();
  // Falling back counts as success: the failed request is not returned once the dump has filled
  // the caches.
  ASSERT_FALSE(client->Start());
  EXPECT_EQ(client->GetStringValue("k", ""), "from the service");

  // A dump larger than the fetches of both namespaces could fill is refused.
  std::filesystem::resize_file(client->getDumpFileName(), 2 * http::kDefaultMaxBody + 1);  // sparse
  EXPECT_EQ(NewClient()->Start().Text(), "read .app_default: file larger than 33554432 bytes");

  // Without the local cache the failure is returned.
  conf_.EnableLocalCache = false;
  EXPECT_TRUE(NewClient()->Start());
  // With the local cache but no dump file: the file's error, and empty caches.
  std::filesystem::remove(client->getDumpFileName());
  conf_.EnableLocalCache = true;
  auto without_dump = NewClient();
  EXPECT_TRUE(without_dump->Start());
  EXPECT_TRUE(without_dump->GetAllKeys("application").empty());
}

TEST_F(ClientTest, UnwatchedChangesStillReachTheCachesAndTheDump) {
  conf_.EnableLocalCache = true;
  service_->Release("application", {{"k", "v1"}});
  auto client = NewClient();
  ASSERT_FALSE(client->Start());
  service_->Release("application", {{"k", "v2"}});
  // Watch is not called here. With nobody to receive, the hand-over must not hold up the cache or
  // the next cycles.
  EXPECT_TRUE(Eventually([&] { return client->GetStringValue("k", "") == "v2"; }));
  // The dump follows the cache.
  EXPECT_TRUE(Eventually([&] {
    // A new cache for every try, so that what is compared comes from the file alone. load returns
    // an error, hence the negation for success.
    confcenter::namespaceCache reread;
    return !reread.load(client->getDumpFileName(), std::size_t{1} << 30) &&
           reread.mustGetCache("application")->dump() == Pairs{{"k", "v2"}};
  }));
}

TEST_F(ClientTest, StopReleasesAWaitingHandOverAndDropsLaterEvents) {
  service_->Release("application", {{"k", "v1"}});
  auto client = NewClient();
  ASSERT_FALSE(client->Start());
  auto queue = client->WatchUpdate();  // watched, but nobody receives
  service_->Release("application", {{"k", "v2"}});
  // The cache is written before the hand-over, so seeing "v2" here means that the event is next.
  ASSERT_TRUE(Eventually([&] { return client->GetStringValue("k", "") == "v2"; }));
  // The watcher now waits in the hand-over; Stop lets it go.
  ASSERT_FALSE(client->Stop());
  // Without Stop this would wait for a receiver that never comes; returning at all is what is
  // tested.
  client->deliveryChangeEvent(ChangeEvent{"application", {{"k", {"", "x", ChangeType::ADD}}}});  // dropped
  const auto start = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(ClientTest, ManyClientsComeAndGoWithTheirThreads) {
  service_->Release("application", {{"k", "v"}});
  // The hold is longer than the 3s allowed below, so a client that waited for its held request to
  // run out would fail the test.
  service_->SetHold(5s);
  std::vector<std::shared_ptr<confcenter::Client>> clients;
  for (int i = 0; i < 6; ++i) {
    auto client = NewClient();
    ASSERT_FALSE(client->Start());
    client->OnConfigChange([](const ChangeEvent&) {});
    clients.push_back(client);
  }
  // Twelve is six clients times two: the request made by Start, and the one its watcher then waits
  // in. Destroying them earlier would not test held requests.
  ASSERT_TRUE(service_->WaitForRequests("/notifications/v2", 12, 5s));  // every watcher is held
  const auto start = std::chrono::steady_clock::now();
  // Drops the last references, so each client has to cancel its request and join its threads here,
  // one after the other.
  clients.clear();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(ClientTest, SignedRequestsAreAcceptedAndOthersRefused) {
  struct Case {
    const char* name;
    std::string service_secret, client_secret;
    bool accepted;
  };
  // What counts is whether the service has a secret. If it has one, the client needs the same; if
  // it has none, a signed request is accepted as well.
  const Case cases[] = {
      {"signed", "k3y-s3cret", "k3y-s3cret", true},
      {"no secret", "k3y-s3cret", "", false},
      {"wrong secret", "k3y-s3cret", "k3y-s3cret2", false},
      {"service without a secret", "", "k3y-s3cret", true},
  };
  // Names that need escaping and a dot segment: what is signed is what is sent.
  conf_.NameSpaceNames = {"application", "team/a#1.yaml", "."};
  service_->Release("application", {{"k", "v"}});
  service_->Release("team/a#1.yaml", {{"content", "x: 1"}});
  service_->Release(".", {{"dot", "1"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->SetSecret(c.service_secret);
    // Requests and health reports of the case before would spoil the exact counts below.
    service_->ClearRequests();
    ClearHealth();
    conf_.Secret = c.client_secret;
    auto client = NewClient();
    const auto err = client->Start();
    const auto requests = service_->Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
      EXPECT_EQ(r.refused, !c.accepted) << r.target;
      EXPECT_EQ(r.authorization.empty(), c.client_secret.empty()) << r.target;
      EXPECT_TRUE(c.client_secret.empty() || r.authorization.starts_with("Apollo app:")) << r.authorization;
    }
    if (c.accepted) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(client->GetStringValue("k", ""), "v");
      EXPECT_EQ(client->GetNameSpaceContent("team/a#1.yaml", ""), "x: 1");
      EXPECT_EQ(client->GetStringValueWithNameSpace(".", "dot", ""), "1");
      EXPECT_EQ(requests.size(), 4u);  // one notification request, three fetches
      EXPECT_TRUE(Health().empty());
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(confcenter::isRefused(err)) << err.Text();
      // The error text may reach a log, so it must not contain the secret.
      EXPECT_TRUE(c.client_secret.empty() || err.Text().find(c.client_secret) == std::string::npos) << err.Text();
      // The refusal ends Start at the notification request, so no fetch gets to report anything.
      EXPECT_EQ(Health(), std::vector<std::string>{"notifications refused"});
    }
  }
}

TEST_F(ClientTest, RefusalWhileRunningIsReportedOnceAndTheChangeFollowsOnRecovery) {
  service_->SetSecret("old");
  conf_.Secret = "old";
  service_->Release("application", {{"k", "v1"}});
  auto client = NewClient();
  ASSERT_FALSE(client->Start());
  Watch(*client);
  // Only the service changes its secret. The client goes on signing with "old" and is refused from
  // here on.
  service_->SetSecret("rotated");
  service_->Release("application", {{"k", "v2"}});
  const auto before = service_->Requests("/notifications/v2").size();
  // Several refused polls must pass, so that a report for each of them would show up in the next
  // check.
  ASSERT_TRUE(service_->WaitForRequests("/notifications/v2", before + 4, 5s));
  EXPECT_EQ(Health(), std::vector<std::string>{"notifications refused"});
  service_->SetSecret("old");
  // "v2" was released during the refusal. It still arrives, because a refused notification request
  // does not move the client past that release.
  auto event = NextEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->Changes.at("k").NewValue, "v2");
  EXPECT_EQ(Health(), (std::vector<std::string>{"notifications refused", "notifications recovered"}));
}

TEST_F(ClientTest, NamespaceNamesThatNeedEscapingReachTheService) {
  // Unescaped, "/" would split the name into two path segments and "#" would drop its end.
  conf_.NameSpaceNames = {"team/a#1.yaml"};
  service_->Release("team/a#1.yaml", {{"content", "x: 1"}});
  auto client = NewClient();
  ASSERT_FALSE(client->Start());
  EXPECT_EQ(client->GetNameSpaceContent("team/a#1.yaml", ""), "x: 1");
}

// "." and ".." are names like any other: the service sees them where they
// stand, in the fetch path and in the notification query.
TEST_F(ClientTest, DotNamesReachTheServiceAsWritten) {
  struct Case {
    const char* app;
    const char* cluster;
    const char* ns;
  };
  const Case cases[] = {
      {"app", "default", ".."},
      {"app", "default", "."},
      {"app", "..", "application"},
      {"..", ".", ".."},
  };
  for (const Case& c : cases) {
    const std::string path = textfmt::Sprintf("/configs/%s/%s/%s", c.app, c.cluster, c.ns);
    SCOPED_TRACE(path);
    service_->ClearRequests();
    // The path doubles as the value, so reading it back proves that this very namespace was
    // answered and not a neighbour.
    service_->Release(c.ns, {{"k", path}});
    conf_.AppID = c.app;
    conf_.Cluster = c.cluster;
    conf_.NameSpaceNames = {c.ns};
    auto client = NewClient();
    ASSERT_FALSE(client->Start());
    EXPECT_EQ(client->GetStringValueWithNameSpace(c.ns, "k", ""), path);

    const auto notifications = service_->Requests("/notifications/v2");
    ASSERT_FALSE(notifications.empty());
    EXPECT_EQ(notifications[0].Param("appId"), c.app);
    EXPECT_EQ(notifications[0].Param("cluster"), c.cluster);
    const auto fetches = service_->Requests("/configs/");
    ASSERT_EQ(fetches.size(), 1u);
    // Compared with the target as it came in. Usual path clean-up would turn
    // "/configs/app/default/.." into "/configs/app/" and so ask for something else.
    EXPECT_EQ(fetches[0].target.substr(0, fetches[0].target.find('?')), path);
    EXPECT_FALSE(client->Stop());
  }
}

}  // namespace
