#pragma once
// Turning a steady-clock deadline into the timeout argument of poll(), in
// the one way every waiting loop of the program uses.

#include <chrono>

namespace velmaro {

// Milliseconds left until deadline for poll(): 0 once it has passed, rounded
// up otherwise (so a wait never ends just before the deadline), and at most a
// minute, so that a far deadline never overflows an int.
inline int poll_timeout(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > 60000 ? 60000 : static_cast<int>(left) + 1;
}

}  // namespace velmaro
