#include "db/queue.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace db {

struct QueueState {
  std::mutex list_mu;  // guards list and stopped
  std::deque<std::shared_ptr<QueueItem>> list;
  // The stop signal, handed over without buffer. Stop first requests
  // `stopping`, which makes a popping task give up offering its item, then
  // waits on `quit` until a popping task takes the signal.
  std::stop_source stopping;
  concurrent::Rendezvous<bool> quit;
  bool stopped = false;

  void SetStopped() {
    std::lock_guard guard(list_mu);
    stopped = true;
  }
};

namespace {

constexpr auto kRecheck = std::chrono::seconds(2);

}  // namespace

void queueList::popTask(QueueState& st, Handoff& h) {
  std::shared_ptr<QueueItem> item;
  bool stopped = false;
  for (;;) {
    {
      std::lock_guard guard(st.list_mu);
      if (!st.list.empty()) {
        item = std::move(st.list.front());
        st.list.pop_front();
        stopped = st.stopped;
        break;
      }
    }
    // A fresh 2-second wait each time; only the stop signal ends it early.
    if (st.quit.ReceiveFor(kRecheck)) {
      st.SetStopped();
      h.Close();
      return;
    }
  }
  // Once stopped, no signal is left that the offer could give up for.
  const std::stop_token give_up = stopped ? std::stop_token() : st.stopping.get_token();
  if (!h.Send(std::move(item), give_up)) {
    st.quit.Receive();  // the signal that withdrew the offer; the item is dropped
    st.SetStopped();
  }
  h.Close();
}

queueList::queueList() : state_(std::make_shared<QueueState>()) {}

void queueList::Push(std::shared_ptr<QueueItem> item) {
  std::lock_guard lock(state_->list_mu);
  state_->list.push_back(std::move(item));
}

std::shared_ptr<queueList::Handoff> queueList::Pop() {
  auto h = std::make_shared<Handoff>();
  std::thread([st = state_, h] { popTask(*st, *h); }).detach();
  return h;
}

void queueList::Start() {
  for (;;) {
    {
      std::lock_guard lock(state_->list_mu);
      if (state_->stopped) return;
    }
    const std::optional<std::shared_ptr<QueueItem>> item = Pop()->Receive();
    if (item && *item) {
      // A deferred write has no caller left to tell: its result and error are dropped.
      (void)(*item)->DB.Exec((*item)->Query, Params((*item)->Params));
    }
  }
}

void queueList::Stop() {
  if (!state_->stopping.request_stop()) return;  // stopping or stopped already
  state_->quit.Send(true);
}

std::size_t queueList::Pending() const {
  std::lock_guard lock(state_->list_mu);
  return state_->list.size();
}

queueList& writeQueue() {
  static queueList* queue = new queueList();  // its detached runner uses it until the process ends
  return *queue;
}

void Database::Queue(std::string_view statement, std::vector<sql::Value> params) const {
  writeQueue().Push(std::make_shared<QueueItem>(QueueItem{*this, std::string(statement), std::move(params)}));
}

}  // namespace db
