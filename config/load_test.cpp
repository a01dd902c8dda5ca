#include "config/load.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

#include "config/config.h"
#include "pkg/redis/redis.h"
#include "pkg/redis/test_peer.h"
#include "platform/textfmt/clip.h"
#include "testing/config/saved_config.h"
#include "testing/logs/log_capture.h"
#include "testing/net/ports.h"
#include "testing/output/output_capture.h"

namespace config {
namespace {

// A change that does not decode is printed, not logged: its line is escaped
// as the logger escapes a message, whatever the service's text held.
TEST(Reload, DecodingErrorLineIsEscapedAsALogLine) {
  struct Case {
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"namespace tablemates.yaml: yaml: line 3: key \"redis\" already defined at line 1",
       "namespace tablemates.yaml: yaml: line 3: key \"redis\" already defined at line 1"},
      {"key \"a\nb\"", "key \"a\\nb\""},
      {"key \"nel\xc2\x85 ls\xe2\x80\xa8 ps\xe2\x80\xa9\"", "key \"nel\\u0085 ls\\u2028 ps\\u2029\""},
      {"stray \xff\xfe bytes, \xe4\xb8\xad stays", "stray \\xff\\xfe bytes, \xe4\xb8\xad stays"},
  };
  const testsupport::SavedConfig saved;
  for (const Case& c : cases) {
    testsupport::OutputCapture out(STDOUT_FILENO);
    reload(EntityServer{}, errors::Error(errors::Kind::kInvalid, c.text));
    EXPECT_EQ(out.Stop(), "change config err: " + c.printed + "\n") << c.text;
  }
}

// A Redis that answers the reload's PING with a 1 MB error: the warning
// quotes it cut, as every line quoting a Redis reply does.
TEST(Reload, RedisReplyInTheUpgradeWarningIsCut) {
  const std::string huge(1 << 20, 'e');
  testsupport::TestPeer peer(testsupport::TestPeer::Mode::kAnswer, "-ERR " + huge + "\r\n");
  const testsupport::SavedConfig saved;
  testsupport::LogCapture log;
  EntityServer working;
  working.Redis = std::make_shared<const EntityRedis>(EntityRedis{peer.Address(), "", 0, 1, 1});
  {
    testsupport::OutputCapture printout(STDOUT_FILENO);
    reload(working, {});
  }
  const testsupport::ClosedPort closed;
  (void)redis::Init(closed.Address(), "", 0, 1, 1);  // gives the pending settings up
  std::string line;
  for (const std::string& m : log.Messages()) {
    if (m.starts_with("redis config upgrade failed:")) line = m;
  }
  ASSERT_FALSE(line.empty()) << ::testing::PrintToString(log.Messages());
  EXPECT_LE(line.size(), textfmt::kClipBytes + 100);
  EXPECT_NE(line.find("ERR eeee"), std::string::npos) << line.substr(0, 200);
  EXPECT_TRUE(line.ends_with(" bytes)")) << line.substr(line.size() - 100);
}

}  // namespace
}  // namespace config
