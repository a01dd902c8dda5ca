// mock-kafka: runs librdkafka's in-process mock cluster on loopback until
// SIGINT or SIGTERM. The first line of standard output is the bootstrap
// address.
//
//   mock-kafka [--brokers N] [--topic NAME [--partitions N]]...
#include <csignal>
#include <string>

#include "platform/textfmt/textfmt.h"
#include "tools/mock_kafka/args.h"
#include "devservices/kafkamock/mock_cluster.h"

int main(int argc, char** argv) {
  auto [options, err] = mock_kafka::ParseArgs(cli::Args(argc, argv));
  if (err) return cli::Fail(mock_kafka::kTool, err.Text());
  if (const auto status = cli::Answer(mock_kafka::kTool, options.request)) return *status;

  // Blocked before any thread starts, so that every thread inherits the mask
  // and the signals wait for sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto [cluster, start_err] = kafkamock::MockCluster::Start(options.brokers, options.topics);
  if (start_err) {
    textfmt::WriteStderr(textfmt::Sprintf("%s: %s\n", mock_kafka::kTool.name, start_err.Text()));
    return 1;
  }
  // Whoever started it cannot use it without this line.
  cli::Output out(mock_kafka::kTool);
  out.Write(cluster->Bootstraps() + "\n");
  if (out.Status() != 0) return out.Status();

  int sig = 0;
  sigwait(&stop_signals, &sig);
  return 0;
}
