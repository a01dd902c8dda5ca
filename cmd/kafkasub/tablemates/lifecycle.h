// Process plumbing of the entry: the interrupt queue and the stop lines.
#pragma once

#include <string_view>

namespace tablemates {

// What wakes the main thread once the worker runs.
enum class Wake { kInterrupt, kConsumerEnded };

// Subscribes SIGINT (and no other signal) to a queue of capacity one: the
// first interrupt is kept, later ones are dropped while it waits unread.
// Until this is called an interrupt ends the process at once.
void SubscribeInterrupt();

// Tells the main thread that the consumer task has ended by itself.
void NotifyConsumerEnded();

// Waits for an interrupt or the consumer's end.
Wake WaitForWake();

// Writes "YYYY/MM/DD HH:MM:SS <text>\n" to standard error, local time.
void StopLine(std::string_view text);

// Ends the process with status, without running static destructors or
// waiting for other threads, after flushing standard output and the logger.
[[noreturn]] void Exit(int status);

}  // namespace tablemates
