/*
 * The print waits on a thread of its own, which the destructor wakes and joins.
 */
#include "confcenter/start_notice.h"

#include <utility>

#include "platform/textfmt/textfmt.h"

namespace confcenter {

StartNotice::StartNotice(std::chrono::milliseconds delay, std::string line)
    : waiter_([this, delay, line = std::move(line)](std::stop_token stop) {
        std::unique_lock lock(mu_);
        // The predicate is constantly false, so both time-out and stop return false;
        // stop_requested tells them apart.
        if (wake_.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested()) return;
        lock.unlock();
        textfmt::Printf("%s\n", line);
      }) {}

StartNotice::~StartNotice() {
  waiter_.request_stop();  // wakes the wait through its stop token
  waiter_.join();
}

}  // namespace confcenter
