/*
 * Runs kcat as a real client against a mock cluster, with a SASL front between the two. One
 * namespace and one single-broker cluster serve the whole test, while each case gets a front of
 * its own, to which the broker's port is forwarded before kcat starts. The front's counters and
 * kcat's output then have to agree: either the topic is listed and nothing was refused, or a
 * connection was refused and the topic never showed up.
 */
#include "testing/kafka/sasl_front.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "devservices/kafkamock/mock_cluster.h"
#include "testing/netns/netns.h"
#include "testing/process/process.h"
#include "testing/wait/eventually.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// kcat asks for the cluster's metadata in the worker's namespace, where the
// broker's advertised address leads to the front: every connection of the
// client goes through it.
TEST(SaslFront, ARealClientIsLetThroughWithItsPasswordOnly) {
  auto [ns, err] = Netns::Make();
  ASSERT_FALSE(err) << err.Text();
  auto [mock, mock_err] = kafkamock::MockCluster::Start(1, {{"sasl-topic", 1}});
  ASSERT_FALSE(mock_err) << mock_err.Text();
  const std::string broker = mock->Bootstraps();
  const int broker_port = std::stoi(broker.substr(broker.rfind(':') + 1));

  struct Case {
    const char* mechanism;
    const char* password;
    bool let_through;
  };
  // Each mechanism is tried with the right password and a wrong one. "tm-pas" is the right one
  // less its last letter, so a match on a prefix would be caught.
  const Case cases[] = {
      {"PLAIN", "tm-pass", true},         {"PLAIN", "wrong", false},
      {"SCRAM-SHA-256", "tm-pass", true}, {"SCRAM-SHA-256", "wrong", false},
      {"SCRAM-SHA-512", "tm-pass", true}, {"SCRAM-SHA-512", "tm-pas", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mechanism) + " " + c.password);
    auto [front, front_err] = SaslFront::Start({broker, c.mechanism, "tm", "tm-pass"});
    ASSERT_FALSE(front_err) << front_err.Text();
    // Every round has a new front on a port of its own, so the broker's port is forwarded anew
    // each time.
    ASSERT_FALSE(ns->Forward(broker_port, front->Port()));
    Process::Options options;
    options.argv = ns->InWorker({"kcat", "-L", "-m", "60", "-b", broker, "-X", "security.protocol=sasl_plaintext",
                                 "-X", std::string("sasl.mechanism=") + c.mechanism, "-X", "sasl.username=tm", "-X",
                                 std::string("sasl.password=") + c.password});
    Process kcat(std::move(options));
    ASSERT_TRUE(kcat.Started()) << kcat.Stderr();
    if (c.let_through) {
      EXPECT_EQ(kcat.Wait(90s), 0) << kcat.Stderr();
      EXPECT_NE(kcat.Stdout().find("topic \"sasl-topic\" with 1 partitions"), std::string::npos) << kcat.Stdout();
      // At least one, not exactly one, since the client may open more than one connection.
      EXPECT_GE(front->Authenticated(), 1u);
      EXPECT_EQ(front->Refused(), 0u);
    } else {
      // The refusal is read from the front's counter, not from kcat's exit, because the client may
      // go on trying after a refusal; it is killed once the front has counted one.
      EXPECT_TRUE(Eventually([&] { return front->Refused() >= 1; }, 60s));
      kcat.Signal(SIGKILL);
      (void)kcat.Wait(30s);
      EXPECT_EQ(kcat.Stdout().find("sasl-topic"), std::string::npos) << kcat.Stdout();
      EXPECT_EQ(front->Authenticated(), 0u);
    }
  }
}

}  // namespace
}  // namespace testsupport
