// The worker's admin listener against the real stack: the fixture and the
// helpers its suites share.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/http/http_get.h"
#include "testing/net/ports.h"
#include "testing/prometheus/exposition.h"
#include "testing/stack/stack.h"

namespace e2e {

constexpr std::chrono::seconds kStartup(30);
constexpr std::chrono::seconds kConsume(60);
constexpr char kRecorded[] = R"(tablemates_messages_total{result="recorded"})";

// Messages of two users each: every one makes exactly two keys.
inline std::vector<std::string> Pairs(const std::string& tag, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const std::string u = tag + std::to_string(i);
    out.push_back(R"({"playUsers":")" + u + "a," + u + R"(b"})");
  }
  return out;
}

inline testsupport::HttpReply Probe(const std::string& address, const std::string& path) {
  auto [reply, err] = testsupport::HttpRequest(address, path);
  return reply;  // status 0 when nothing answered
}

inline double SampleOr(const std::string& text, const std::string& series, double otherwise = NAN) {
  return testsupport::Sample(text, series).value_or(otherwise);
}

class Admin : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = std::make_unique<testsupport::Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
    address_ = testsupport::FreeLoopbackAddress();
  }

  std::unique_ptr<testsupport::Process> Start(bool admin = true, const testsupport::StackSettings& settings = {}) {
    stack_->Publish(settings);
    auto worker = admin ? stack_->StartWorker({{"TABLEMATES_ADMIN_ADDR", address_}}) : stack_->StartWorker();
    EXPECT_TRUE(worker->Started()) << worker->Stderr();
    EXPECT_TRUE(worker->WaitForStdout("====load config end", kStartup)) << worker->Stdout();
    return worker;
  }

  // Waits until the worker says it is ready: in its group, Redis up.
  void WaitReady(const testsupport::Process& worker) {
    EXPECT_TRUE(testsupport::Eventually([&] { return Probe(address_, "/readyz").status == 200; }, kConsume)) << worker.Stdout();
  }

  // Waits until pred holds for a scrape; returns the last scrape.
  std::string ScrapeUntil(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds timeout) {
    std::string text;
    testsupport::Eventually([&] { return pred(text = testsupport::Scrape(address_)); }, timeout);
    return text;
  }

  static void StopInOrder(testsupport::Process& worker) {
    worker.Signal(SIGINT);
    EXPECT_EQ(worker.Wait(std::chrono::seconds(30)), 0) << worker.Stderr();
  }

  std::unique_ptr<testsupport::Stack> stack_;
  std::string address_;
};

}  // namespace e2e
