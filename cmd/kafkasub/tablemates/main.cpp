// The tablemates worker: consumes play-user events into co-player sets.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "cmd/kafkasub/tablemates/admin.h"
#include "cmd/kafkasub/tablemates/command_line.h"
#include "cmd/kafkasub/tablemates/config_options.h"
#include "cmd/kafkasub/tablemates/handler.h"
#include "cmd/kafkasub/tablemates/lifecycle.h"
#include "cmd/kafkasub/tablemates/recorder_options.h"
#include "config/config.h"
#include "config/load.h"
#include "config/redis_security.h"
#include "config/required.h"
#include "docs/docs.h"
#include "logs/logs.h"
#include "pkg/dbx/dbx.h"
#include "pkg/kafka/batch_consumer.h"
#include "pkg/kafka/client_stats.h"
#include "pkg/kafka/consumer.h"
#include "pkg/metrics/metrics.h"
#include "pkg/metrics/sources.h"
#include "pkg/redis/redis.h"
#include "platform/cli/command_line.h"
#include "platform/cli/version.h"
#include "platform/concurrent/stop.h"
#include "platform/concurrent/waitgroup.h"
#include "platform/textfmt/clip.h"
#include "platform/textfmt/textfmt.h"

namespace {

// How long the stop waits for the consumer to commit and leave its group.
constexpr auto kConsumerCloseWait = std::chrono::seconds(10);

// The root of all cancellation, the consumer's context derived from it, and
// the count of handler calls under way.
std::stop_source rootCtx;
concurrent::ChildStopSource kafkaCtx(rootCtx.get_token());
concurrent::WaitGroup kafkaWG;

void rootCancel() { rootCtx.request_stop(); }

// Runs the consumer until kafkaCtx ends; reports whether it ended by itself.
void startKafkaSub(std::promise<errors::Error> ended, kafkaplayuser::Recorder& recorder, metrics::Registry& counts,
                   kafka::ClientStats& kafka_stats, tablemates::SendMode mode) {
  const config::KafkaConfig kafka = config::GetKafka();
  errors::Error err =
      mode.pipeline
          ? kafka::StartKafkaBatchConsumer(kafkaCtx.get_token(),
                                           tablemates::MakeBatchHandler(kafkaWG, kafkaCtx.get_token(), recorder),
                                           mode.batch_messages, kafka.TopicPlayUser, &counts, &kafka_stats)
          : kafka::StartKafkaConsumer(kafkaCtx.get_token(),
                                      tablemates::MakeHandler(kafkaWG, kafkaCtx.get_token(), recorder),
                                      kafka.TopicPlayUser, &counts, &kafka_stats);
  const bool by_itself = static_cast<bool>(err) && !kafkaCtx.stop_requested();
  ended.set_value(std::move(err));
  if (by_itself) tablemates::NotifyConsumerEnded();
}

// A MySQL section's TLS keys as the pool takes them.
dbx::Tls mysqlTls(const config::EntityMysql& section) {
  return dbx::Tls{section.Tls.value_or(false), section.TlsCAFile, section.TlsCertFile, section.TlsKeyFile};
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything starts: --help and --version print and end here.
  if (const auto status = tablemates::AnswerCommandLine(cli::Args(argc, argv))) tablemates::Exit(*status);

  docs::Registered();
  textfmt::WriteStdout(cli::Banner());

  const auto [recorder_options, recorder_err] =
      tablemates::RecorderOptions(std::getenv(tablemates::kMaxUsersVariable));
  if (recorder_err) {
    logs::Errorf("server start failed: %v", recorder_err);
    tablemates::Exit(1);
  }
  // These live until the process ends (Exit does not unwind): the consumer,
  // the configuration client and the admin listener use them to the end.
  // Counting stays off unless the admin listener starts.
  metrics::Registry counts;
  metrics::Sources sources;
  kafkaplayuser::Recorder recorder(recorder_options, &counts);
  kafka::ClientStats kafka_stats;

  const auto [max_namespace_bytes, namespace_err] =
      tablemates::MaxNamespaceBytes(std::getenv(tablemates::kMaxNamespaceBytesVariable));
  if (namespace_err) {
    logs::Errorf("server start failed: %v", namespace_err);
    tablemates::Exit(1);
  }

  config::Init(max_namespace_bytes, &counts);

  const config::EntityLog log = config::GetLog();
  logs::Init(log.Dir, log.File, log.Level, log.SaveFile);

  // Before anything connects: a configuration without what the worker needs
  // would otherwise fail later, on the client libraries' defaults.
  if (errors::Error err = config::CheckForStart()) {
    logs::Errorf("server start failed: %v", err);
    tablemates::Exit(1);
  }

  // The recorder section is read here once: a reload leaves the mode as it is.
  const config::EntityRecorder recorder_section = config::GetRecorder();
  const auto [send_mode, mode_err] = tablemates::ReadSendMode(recorder_section.Pipeline, recorder_section.BatchMessages);
  if (mode_err) {
    logs::Errorf("server start failed: %v", mode_err);
    tablemates::Exit(1);
  }
  if (send_mode.pipeline) counts.SetPipelined();

  // Serves until the process ends.
  auto [admin, admin_err] = tablemates::StartAdminListener(cli::Version(), cli::Revision(), counts, sources);
  if (admin_err) {
    logs::Errorf("server start failed when admin listener init:%v", admin_err);
    tablemates::Exit(1);
  }
  const metrics::Sources::Entry config_source = config::ExposeServiceRequests(sources);
  const metrics::Sources::Entry kafka_source = kafka_stats.Expose(sources);

  const config::EntityMysql mysql = config::GetMysql();
  if (errors::Error err = dbx::ConnMySQL(mysql.Host, mysql.DBName, mysql.User, mysql.Password,
                                         mysql.MaxIdleConnection, mysql.MaxConnection, mysqlTls(mysql))) {
    logs::Errorf("server start failed when mysql init:%v", err);
    tablemates::Exit(1);
  }
  const config::EntityMysql zhanji = config::GetZjMysql();
  if (errors::Error err = dbx::ConnMySQLZhanJi(zhanji.Host, zhanji.DBName, zhanji.User, zhanji.Password,
                                               zhanji.MaxIdleConnection, zhanji.MaxConnection, mysqlTls(zhanji))) {
    logs::Errorf("server start failed when zhanji mysql init:%v", err);
    tablemates::Exit(1);
  }

  // From here on every way out closes both pools.
  const config::EntityRedis redis_settings = config::GetRedis();
  config::WarnIfRedisUnverified(redis_settings);
  if (errors::Error err = redis::Init(redis_settings.Addr, redis_settings.Password, redis_settings.DB,
                                      redis_settings.PoolSize, redis_settings.PoolTimeout, redis_settings.Cluster,
                                      config::RedisSecurity(redis_settings))) {
    logs::Errorf("server start failed when redis init:%v", textfmt::Clipped{err.Text()});
    dbx::Close();
    tablemates::Exit(1);
  }
  const metrics::Sources::Entry redis_source = tablemates::ExposeRedis(sources, recorder);

  tablemates::SubscribeInterrupt();

  std::promise<errors::Error> consumer_ended;
  std::future<errors::Error> consumer_result = consumer_ended.get_future();
  std::thread(startKafkaSub, std::move(consumer_ended), std::ref(recorder), std::ref(counts), std::ref(kafka_stats),
              send_mode)
      .detach();

  const tablemates::Wake wake = tablemates::WaitForWake();
  if (wake == tablemates::Wake::kInterrupt) {
    tablemates::StopLine("Received the signal to exit kafka server ");
  }
  rootCancel();
  if (wake == tablemates::Wake::kInterrupt) tablemates::StopLine("To send cancel signal");
  kafkaWG.Wait();
  if (wake == tablemates::Wake::kInterrupt) tablemates::StopLine("Waitgroup all kafka done");

  // The consumer commits what was handled and leaves its group on close.
  int status = 0;
  if (consumer_result.wait_for(kConsumerCloseWait) == std::future_status::ready) {
    if (consumer_result.get()) status = 1;
  } else {
    logs::Errorf("kafka consumer did not close within %v", kConsumerCloseWait);
  }
  if (wake == tablemates::Wake::kConsumerEnded) status = 1;

  dbx::Close();
  tablemates::Exit(status);
}
