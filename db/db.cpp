/*
 * Runs statements on a shared connection pool, turns result sets into rows of text, and defers
 * writes to one background runner. Statements reach the pool through pool(), so a handle without
 * one gives an error instead of a null dereference. A deferred write goes from Database::Queue to
 * the process-wide list; popTask then hands it to Start, which executes it. The list, the hand-off
 * and the stop flags share one mutex and one condition variable.
 */
#include "db/db.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "db/mssql.h"
#include "platform/textfmt/textfmt.h"

namespace db {

// ---- handle ----

std::pair<sql::DB*, errors::Error> Database::pool() const {
  if (!DB) return {nullptr, errors::Error(errors::Kind::kState, "db: the handle has no connection pool")};
  return {DB.get(), errors::Error()};
}

errors::Error Database::Close() const {
  if (!DB) return {};
  return DB->Close();
}

std::pair<sql::Result, errors::Error> Database::Exec(std::string_view statement, Params params) const {
  auto [p, err] = pool();
  if (err) return {sql::Result(), err};
  return p->Exec(statement, params);
}

std::pair<sql::Rows, errors::Error> Database::Query(std::string_view statement, Params params) const {
  auto [p, err] = pool();
  if (err) return {sql::Rows(), err};
  return p->Query(statement, params);
}

sql::Row Database::QueryRow(std::string_view statement, Params params) const {
  auto [p, err] = pool();
  if (err) return sql::Row(err);
  return p->QueryRow(statement, params);
}

std::pair<std::int64_t, errors::Error> Database::Insert(std::string_view statement, Params params) const {
  auto [res, err] = Exec(statement, params);
  if (err) return {-1, err};
  auto [id, iderr] = res.LastInsertId();
  if (iderr) return {-1, iderr};
  return {id, errors::Error()};
}

std::pair<std::int64_t, errors::Error> Database::Update(std::string_view statement, Params params) const {
  auto [res, err] = Exec(statement, params);
  if (err) return {-1, err};
  auto [n, nerr] = res.RowsAffected();
  if (nerr) return {-1, nerr};
  return {n, errors::Error()};
}

std::pair<std::int64_t, errors::Error> Database::Delete(std::string_view statement, Params params) const {
  return Update(statement, params);
}

std::pair<Results, errors::Error> Database::Select(std::string_view statement, Params params) const {
  auto [rows, err] = Query(statement, params);
  if (err) return {Results(), err};
  auto [names, cerr] = rows.Columns();
  if (cerr) {
    (void)rows.Close();  // the cursor is already closed: that is what failed
    return {Results(), cerr};
  }
  // The row's keys in ascending order, each with the column it takes: for a
  // name used twice, the later column. All rows share the keys.
  std::vector<std::pair<std::string, std::size_t>> layout;
  layout.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) layout.emplace_back(std::move(names[i]), i);
  // Stability keeps equal names in column order, so the loop below can let the last one win.
  // Columns v, v, id, id sort to id:2, id:3, v:0, v:1, which gives the keys id, v and the columns
  // 3, 1.
  std::stable_sort(layout.begin(), layout.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto keys = std::make_shared<OneRow::Keys>();
  std::vector<std::size_t> columns;
  for (auto& [name, column] : layout) {
    if (!keys->empty() && keys->back() == name) {
      columns.back() = column;
    } else {
      keys->push_back(std::move(name));
      columns.push_back(column);
    }
  }
  const std::shared_ptr<const OneRow::Keys> shared_keys = std::move(keys);

  Results results;
  while (rows.Next()) {
    const auto cells = rows.Values();
    std::vector<std::string> values;
    values.reserve(columns.size());
    for (std::size_t column : columns) {
      const sql::Cell& cell = cells[column];
      values.emplace_back(cell ? std::string(*cell) : std::string());
    }
    results.push_back(OneRow::FromSorted(shared_keys, std::move(values)));
  }
  // A failure in the middle of the rows is a failure, not a shorter result.
  if (auto ierr = rows.Err()) return {Results(), ierr};
  if (auto close_err = rows.Close()) return {Results(), close_err};
  return {std::move(results), errors::Error()};
}

// Reads the whole result and keeps its first row, so a LIMIT in the statement saves work, and a
// failure in a later row fails this call too.
std::pair<OneRow, errors::Error> Database::SelectOne(std::string_view statement, Params params) const {
  auto [results, err] = Select(statement, params);
  if (err) return {OneRow(), err};
  if (results.empty()) return {OneRow(), errors::Error()};
  return {std::move(results.front()), errors::Error()};
}

// ---- process-wide handle ----

namespace {

struct MainHandle {
  std::mutex mu;
  std::shared_ptr<const Database> handle;
};

MainHandle& TheMainHandle() {
  static MainHandle* main = new MainHandle();  // read by threads that may outlive main
  return *main;
}

}  // namespace

// The copy is taken under the lock and keeps the handle alive for the caller even if SetMainDB
// replaces it meanwhile.
std::shared_ptr<const Database> MainDB() {
  MainHandle& m = TheMainHandle();
  std::lock_guard lock(m.mu);
  return m.handle;
}

void SetMainDB(std::shared_ptr<const Database> handle) {
  MainHandle& m = TheMainHandle();
  std::lock_guard lock(m.mu);
  m.handle = std::move(handle);
}

// ---- deferred write queue ----

struct QueueState {
  // Also guards the fields of the Handoff objects made for this queue.
  std::mutex lock;
  // Shared by popping tasks, receivers and Stop, which wait for different conditions, so changes
  // are announced with notify_all.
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

// Runs on its own thread for one Pop: it waits for an item, offers it through the Handoff, and
// ends with closed set so that Receive cannot wait forever.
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
  // If both hold, a taken item wins and the stop signal is left for the next popping task. If a
  // stop is already waiting when the item is offered, this returns without releasing the lock, so
  // Receive never sees the item.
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

// Nothing is notified: a popping task in its wait finds the item at the next recheck, about 2
// seconds later at most.
void queueList::Push(std::shared_ptr<QueueItem> item) {
  std::lock_guard lock(state_->lock);
  state_->list.push_back(std::move(item));
}

std::shared_ptr<queueList::Handoff> queueList::Pop() {
  auto h = std::make_shared<Handoff>();
  h->state = state_;
  // The thread is detached and holds its own references to the state and the Handoff, so it may
  // outlive this queue and the caller.
  std::thread([st = state_, h] { popTask(st, h); }).detach();
  return h;
}

std::shared_ptr<QueueItem> queueList::Handoff::Receive() {
  std::unique_lock lock(state->lock);
  state->cv.wait(lock, [&] { return offered || closed; });
  // Closed without an offer means that the stop signal was taken, or that the item was received
  // before.
  if (!offered) return nullptr;
  offered = false;
  taken = true;
  state->cv.notify_all();
  return std::move(item);
}

// Runs one statement at a time in the order pushed and blocks its thread until the stop. An empty
// Receive leads back to the check of quited, which ends the loop.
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

// Waits until a popping task takes the signal, so a statement that Start is running finishes
// first, and the call needs a runner to return. Later calls return at once. Items still listed
// stay there unexecuted.
void queueList::Stop() {
  std::unique_lock lock(state_->lock);
  if (state_->quited || state_->quit_offered) return;
  state_->quit_offered = true;
  state_->cv.notify_all();
  state_->cv.wait(lock, [&] { return state_->quit_taken; });
}

// An item already handed over or executing is no longer counted.
std::size_t queueList::Pending() const {
  std::lock_guard lock(state_->lock);
  return state_->list.size();
}

queueList& writeQueue() {
  static queueList* queue = new queueList();  // its detached runner uses it until the process ends
  return *queue;
}

void Database::Queue(std::string_view statement, std::vector<sql::Value> params) const {
  // The item copies the handle and the text, so the pool object and the statement live until the
  // runner uses them.
  writeQueue().Push(std::make_shared<QueueItem>(QueueItem{*this, std::string(statement), std::move(params)}));
}

// ---- keyed cache ----

cache::cache() { data.emplace("default", std::map<std::string, std::any, std::less<>>()); }

// Empties only the default group; other groups keep their entries.
void cache::Init() {
  std::lock_guard lock(mu_);
  data["default"] = {};
}

void cache::set(std::string_view key, std::any value, std::string_view group) {
  std::lock_guard lock(mu_);
  auto it = data.find(group);
  if (it == data.end()) it = data.emplace(std::string(group), std::map<std::string, std::any, std::less<>>()).first;
  it->second.insert_or_assign(std::string(key), std::move(value));
}

// A missing group, a missing key and a stored empty value all read as an empty std::any.
std::any cache::get(std::string_view key, std::string_view group) const {
  std::lock_guard lock(mu_);
  auto g = data.find(group);
  if (g == data.end()) return {};
  auto v = g->second.find(key);
  if (v == g->second.end()) return {};
  return v->second;
}

void cache::del(std::string_view key, std::string_view group) {
  std::lock_guard lock(mu_);
  auto g = data.find(group);
  if (g == data.end()) return;
  if (auto v = g->second.find(key); v != g->second.end()) g->second.erase(v);
}

cache& Cache() {
  static cache* c = new cache();  // never destroyed: callers may run during exit
  return *c;
}

// ---- package start-up ----

namespace {

struct PackageStart {
  PackageStart() {
    Cache();
    queueList& queue = writeQueue();
    // queue refers to an object that is never deleted, so the thread may use it after this
    // constructor returns.
    std::thread([&queue] { queue.Start(); }).detach();
    // Runs before main and before the logger is set up, so a failure (the
    // names already taken) goes straight to standard error.
    if (auto err = RegisterSqlServerDriver()) textfmt::WriteStderr(err.Text() + "\n");
  }
};

const PackageStart package_start;

}  // namespace
}  // namespace db
