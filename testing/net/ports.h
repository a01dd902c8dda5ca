// Loopback ports for tests.
#pragma once

namespace testsupport {

// A port of 127.0.0.1 that was free a moment ago and on which nothing
// listens now: connecting to it is refused.
int ClosedLoopbackPort();

}  // namespace testsupport
