#include "config/load.h"

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "config/config.h"
#include "config/kafka_security.h"
#include "config/redis_security.h"
#include "confcenter/confcenter.h"
#include "logs/logs.h"
#include "pkg/metrics/metrics.h"
#include "pkg/redis/redis.h"
#include "platform/textfmt/clip.h"
#include "platform/textfmt/textfmt.h"

namespace config {
namespace {

template <class Section>
bool Changed(const std::shared_ptr<const Section>& next, const std::shared_ptr<const Section>& now) {
  if (!next) return false;  // absent in the new record: leave the running one as it is
  return !now || !(*next == *now);
}

// The client's requests reach the operator only here: one line when a
// request starts failing, one when it works again. A request names a
// namespace the service reported, and its failure quotes the URL (masked and
// cut by the HTTP client).
void reportRequestHealth(const confcenter::RequestHealth& health) {
  const textfmt::Clipped request{health.request};
  if (!health.failure) {
    logs::Infof("confcenter %s recovered", request);
  } else if (health.refused) {
    logs::Errorf(
        "confcenter %s failing: configuration service refused the request (401): the access-key secret "
        "(confcenter_secret) is missing or wrong",
        request);
  } else {
    logs::Errorf("confcenter %s failing: %v", request, health.failure);
  }
}

}  // namespace

metrics::Sources::Entry ExposeServiceRequests(metrics::Sources& sources) {
  return sources.Register([](metrics::Snapshot& s) {
    const std::optional<confcenter::RequestStatus> status = confcenter::DefaultRequestStatus();
    if (!status) return;
    s.config_last_request_ok = status->last_ok;
    if (status->last_poll_ok) {
      s.config_last_success_seconds = std::chrono::duration<double>(status->last_poll_ok->time_since_epoch()).count();
    }
  });
}

namespace {

constexpr std::string_view kPrintoutStart = "====load config start==================================\n";

// The record's lines and the closing banner.
std::string PrintoutBody(const EntityServer& record) {
  std::string out;
  textfmt::Append(out, " Port:%v\n", record.Port);
  textfmt::Append(out, " RunMode:%v\n", record.RunMode);
  textfmt::Append(out, " 跨域处理: cross: %v\n", record.Cross);
  textfmt::Append(out, " 战绩挂载: recordmount: %v\n", record.RecordMount);
  textfmt::Append(out, " FreeCard:%v\n", record.FreeCard);
  textfmt::Append(out, " Log:{%+v}\n", record.Log);
  textfmt::Append(out, " Brand:{%+v}\n", record.Brand);
  textfmt::Append(out, " Kafka:{%+v}\n", record.Kafka);
  textfmt::Append(out, " zhanji mysql :{%+v}\n", record.ZjMysql);
  textfmt::Append(out, " mysql :{%+v}\n", record.Mysql);
  textfmt::Append(out, " redis :{%+v}\n", record.Redis);
  textfmt::Append(out, " propServer :{%+v}\n", record.PropServer);
  textfmt::Append(out, " admin Gsdk:{%+v}\n", record.Gsdk);
  textfmt::Append(out, " alilog Alilog:{%+v}\n", record.Alilog);
  if (record.Recorder) textfmt::Append(out, " recorder :{%+v}\n", record.Recorder);
  out.append("====load config end====================================\n");
  return out;
}

}  // namespace

std::string Printout(const EntityServer& record) { return std::string(kPrintoutStart) + PrintoutBody(record); }

void loadConfig(const EntityServer& record) {
  textfmt::WriteStdout(kPrintoutStart);
  const WriteLock lock = LockForWriting();
  textfmt::WriteStdout(PrintoutBody(record));
}

void reload(const EntityServer& working, const errors::Error& decode_error, metrics::Registry* counts) {
  errors::Error refused = decode_error;
  if (!refused && working.Kafka) refused = CheckKafkaSecurity(*working.Kafka);
  if (refused) {
    textfmt::Printf("change config err: %s\n", logs::Escaped{refused.Text()});
    if (counts != nullptr) counts->CountConfigChange(metrics::ConfigChange::kRejected);
    return;
  }
  {
    WriteLock lock = LockForWriting();
    const EntityServer& now = lock.Current();
    if (Changed(working.Log, now.Log)) {
      const EntityLog& log = *working.Log;
      logs::Init(log.Dir, log.File, log.Level, log.SaveFile);
    }
    if (Changed(working.Redis, now.Redis)) {
      const EntityRedis& r = *working.Redis;
      // A server that does not answer yet is tried again in the background
      // until it does or a later change replaces these settings.
      const redis::Holder::Reports reports{
          .failed =
              [](const errors::Error& err) {
                logs::Waringf("redis config upgrade failed:%v", textfmt::Clipped{err.Text()});
              },
          .switched = [] { logs::Info("redis config upgrade success"); },
      };
      if (!redis::InitOrKeepTrying(r.Addr, r.Password, r.DB, r.PoolSize, r.PoolTimeout, r.Cluster, reports,
                                   RedisSecurity(r))) {
        logs::Info("redis config upgrade success");
      }
    }
    if (working.Redis) WarnIfRedisUnverified(*working.Redis);
    lock.Publish(working);
  }
  if (counts != nullptr) counts->CountConfigChange(metrics::ConfigChange::kApplied);
  const EntityServer current = Current();
  loadConfig(current);
}

void Init(std::size_t max_namespace_bytes, metrics::Registry* counts) {
  // The working record lives as long as the process: the change task refills
  // it on every change.
  static EntityServer* const working = new EntityServer();
  errors::Error err = confcenter::StartAndUnmarshalOnChange(
      working,
      [counts](const confcenter::ChangeEvent&, const errors::Error& decode_error) {
        reload(*working, decode_error, counts);
      },
      &ConfigurationLock(), reportRequestHealth, max_namespace_bytes);
  if (err) {
    // Printed, not logged (the logger starts only after this): escaped as
    // the logger would, since the text quotes what the service sent.
    textfmt::Printf("confcenter start failed: %s\n", logs::Escaped{err.Text()});
    if (const auto hint = confcenter::SettingsFallbackHint()) textfmt::Printf("%s\n", logs::Escaped{*hint});
  }
  {
    WriteLock lock = LockForWriting();
    lock.Publish(*working);
  }
  loadConfig(Current());
}

}  // namespace config
