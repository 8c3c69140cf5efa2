#pragma once
// The transient progress line shown while a check waits: on standard error,
// only when standard error is a terminal, from the first second on, updated
// every second by a timer signal and erased before the check's result is
// printed (and by the interrupt handler on the way out). Standard output is
// never touched.

#include <string_view>

namespace velmaro::progress {

// Shows "⏳ {title}: N s of L s" (without " of L s" when limit_seconds is 0
// or has passed) for its lifetime. Not nestable.
class scope {
 public:
  scope(std::string_view title, int limit_seconds);
  ~scope();
  scope(const scope&) = delete;
  scope& operator=(const scope&) = delete;
};

// Whether standard output has left the cursor in the middle of a line (a
// prompt whose answer the terminal did not echo). The progress line then
// opens a line of its own and gives it back when erased.
void set_mid_line(bool mid_line);

// Erases a shown progress line. Async-signal-safe: for the interrupt handler.
void erase_from_signal();

}  // namespace velmaro::progress
