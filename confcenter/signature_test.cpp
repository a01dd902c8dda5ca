/*
 * Checks request signing against one fixed signature, and the reporting of request health against
 * scripted outcomes. The same secret and message go first straight through signature() and then,
 * taken apart, through signedHeaders(), so the second test shows that the parts are joined as the
 * first spells them out. The health cases run through Replay, which turns each report into a short
 * text so that whole sequences compare as lists.
 */
#include "confcenter/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confcenter/health.h"
#include "confcenter/request.h"

namespace {

using namespace std::chrono_literals;

// Also what Python's hmac and "openssl dgst -sha1 -hmac" give.
TEST(Signature, MatchesTheCheckValue) {
  EXPECT_EQ(confcenter::signature("k3y-s3cret",
                                  "1700000000000\n/notifications/v2?appId=tm&cluster=default&notifications=%5B%5D"),
            "y7h0yUNgwizmo0bV9b1Lg3jgVhQ=");
}

TEST(Signature, HeadersSignThePathAndQueryAtTheGivenTime) {
  // Thirteen digits: the header carries milliseconds, so a conversion to seconds would give
  // 1700000000 and another signature.
  const auto at = std::chrono::system_clock::time_point(1700000000000ms);
  const auto headers = confcenter::signedHeaders(
      "tm", "k3y-s3cret", "http://10.0.0.1:8080/notifications/v2?appId=tm&cluster=default&notifications=%5B%5D", at);
  EXPECT_EQ(headers, (http::Headers{{"Timestamp", "1700000000000"},
                                    {"Authorization", "Apollo tm:y7h0yUNgwizmo0bV9b1Lg3jgVhQ="}}));
}

TEST(Signature, PathWithQueryIsEverythingAfterTheHost) {
  struct Case {
    const char* url;
    const char* want;
  };
  // The last case has a second "://" and a closing slash inside its query. The path must start at
  // the first slash after the host; a search from the right would give just "/".
  const Case cases[] = {
      {"http://h:1/configs/a/b/c?releaseKey=&ip=1.2.3.4", "/configs/a/b/c?releaseKey=&ip=1.2.3.4"},
      {"http://h/configs/app/default/.", "/configs/app/default/."},
      {"http://h:1", "/"},
      {"http://user@h:1/x?y=http://z/", "/x?y=http://z/"},
  };
  for (const Case& c : cases) EXPECT_EQ(confcenter::pathWithQuery(c.url), c.want) << c.url;
}

// What a health handler heard, one text per report.
std::vector<std::string> Replay(const std::vector<errors::Result<std::string>>& outcomes) {
  std::vector<std::string> heard;
  // The handler writes into heard by reference, so heard is declared first and outlives the
  // tracker.
  confcenter::healthTracker tracker([&](const confcenter::RequestHealth& h) {
    heard.push_back(h.request + (h.failure ? (h.refused ? " refused" : " failing: " + h.failure.Text()) : " recovered"));
  });
  for (const auto& [request, err] : outcomes) tracker.record(request, err);
  return heard;
}

TEST(RequestHealth, OneReportWhenFailingStartsAndOneOnRecovery) {
  const errors::Error bad_body(errors::Kind::kInvalid, "not UTF-8");
  const errors::Error bad_body_elsewhere(errors::Kind::kInvalid, "not UTF-8 at byte 9");
  const errors::Error down(errors::Kind::kUnavailable, "refused");
  const errors::Error refused(errors::Kind::kReply, "401");
  const errors::Error ok;
  struct Case {
    const char* name;
    std::vector<errors::Result<std::string>> outcomes;
    std::vector<std::string> want;
  };
  // Failures are told apart by kind, not by text: bad_body and bad_body_elsewhere are both
  // kInvalid and give one report with the first text, while going on to kUnavailable gives a
  // second report with no recovery between.
  const Case cases[] = {
      {"all well", {{"a", ok}, {"a", ok}}, {}},
      {"the same failure again and again",
       {{"a", bad_body}, {"a", bad_body_elsewhere}, {"a", bad_body}, {"a", ok}, {"a", ok}},
       {"a failing: not UTF-8", "a recovered"}},
      {"another kind of failure is a new start",
       {{"a", bad_body}, {"a", down}, {"a", down}, {"a", ok}},
       {"a failing: not UTF-8", "a failing: refused", "a recovered"}},
      {"requests are apart",
       {{"a", down}, {"b", down}, {"a", ok}, {"b", down}, {"b", ok}},
       {"a failing: refused", "b failing: refused", "a recovered", "b recovered"}},
      {"a refusal is marked", {{"n", refused}, {"n", refused}, {"n", ok}}, {"n refused", "n recovered"}},
      {"a second episode", {{"a", down}, {"a", ok}, {"a", down}}, {"a failing: refused", "a recovered", "a failing: refused"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Replay(c.outcomes), c.want) << c.name;
  confcenter::healthTracker silent;
  silent.record("a", down);  // no handler: nothing to call
}

}  // namespace
