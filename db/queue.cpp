#include "db/queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace db {

struct QueueState {
  std::mutex lock;
  std::condition_variable cv;
  std::deque<std::shared_ptr<QueueItem>> list;
  // The stop signal, without buffer: Stop offers it and waits until a
  // popping task takes it.
  bool quit_offered = false;
  bool quit_taken = false;
  bool quited = false;

  bool QuitWaiting() const { return quit_offered && !quit_taken; }
  void TakeQuit() {
    quit_taken = true;
    quited = true;
  }
};

namespace {

constexpr auto kRecheck = std::chrono::seconds(2);

}  // namespace

void queueList::popTask(const std::shared_ptr<QueueState>& st, const std::shared_ptr<Handoff>& h) {
  std::unique_lock lock(st->lock);
  while (st->list.empty()) {
    // A fresh 2-second wait each time; only the stop signal ends it early.
    if (st->cv.wait_for(lock, kRecheck, [&] { return st->QuitWaiting(); })) {
      st->TakeQuit();
      h->closed = true;
      st->cv.notify_all();
      return;
    }
  }
  h->item = std::move(st->list.front());
  st->list.pop_front();
  h->offered = true;
  st->cv.notify_all();
  st->cv.wait(lock, [&] { return h->taken || st->QuitWaiting(); });
  if (!h->taken) {
    st->TakeQuit();  // the item is dropped
    h->offered = false;
    h->item.reset();
  }
  h->closed = true;
  st->cv.notify_all();
}

queueList::queueList() : state_(std::make_shared<QueueState>()) {}

void queueList::Push(std::shared_ptr<QueueItem> item) {
  std::lock_guard lock(state_->lock);
  state_->list.push_back(std::move(item));
}

std::shared_ptr<queueList::Handoff> queueList::Pop() {
  auto h = std::make_shared<Handoff>();
  h->state = state_;
  std::thread([st = state_, h] { popTask(st, h); }).detach();
  return h;
}

std::shared_ptr<QueueItem> queueList::Handoff::Receive() {
  std::unique_lock lock(state->lock);
  state->cv.wait(lock, [&] { return offered || closed; });
  if (!offered) return nullptr;
  offered = false;
  taken = true;
  state->cv.notify_all();
  return std::move(item);
}

void queueList::Start() {
  for (;;) {
    {
      std::lock_guard lock(state_->lock);
      if (state_->quited) return;
    }
    std::shared_ptr<QueueItem> item = Pop()->Receive();
    if (item) item->DB.Exec(item->Query, Params(item->Params));  // result and error are dropped
  }
}

void queueList::Stop() {
  std::unique_lock lock(state_->lock);
  if (state_->quited || state_->quit_offered) return;
  state_->quit_offered = true;
  state_->cv.notify_all();
  state_->cv.wait(lock, [&] { return state_->quit_taken; });
}

std::size_t queueList::Pending() const {
  std::lock_guard lock(state_->lock);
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
