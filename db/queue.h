// The deferred write queue: statements run one at a time, oldest first, on
// the queue's own runner.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "platform/concurrent/rendezvous.h"
#include "platform/sql/value.h"

namespace db {

struct QueueState;

struct QueueItem {
  Database DB;  // a copy of the handle: it shares the pool
  std::string Query;
  std::vector<sql::Value> Params;
};

// Queued statements run one at a time, oldest first, on the thread that runs
// Start. A popping task hands each item over; while the list is empty it
// looks again every 2 seconds (Push does not wake it) or takes the stop signal.
class queueList {
 public:
  // Carries one item from a popping task to the runner; closed after use.
  using Handoff = concurrent::Rendezvous<std::shared_ptr<QueueItem>>;

  queueList();
  queueList(const queueList&) = delete;
  queueList& operator=(const queueList&) = delete;

  void Push(std::shared_ptr<QueueItem> item);
  // Starts a popping task that offers the oldest item through the hand-off,
  // or closes it empty once it takes the stop signal.
  std::shared_ptr<Handoff> Pop();
  // The runner: pops and runs items through Exec until the stop signal is taken.
  void Start();
  // Hands the stop signal to the popping task, waiting until one takes it;
  // items still queued never run. Returns at once when the queue has already stopped.
  void Stop();
  // Items waiting in the list.
  std::size_t Pending() const;

 private:
  static void popTask(QueueState& st, Handoff& h);

  std::shared_ptr<QueueState> state_;  // shared with the popping tasks
};

// The process's queue; its runner starts with the process.
queueList& writeQueue();

}  // namespace db
