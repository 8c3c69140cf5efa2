#pragma once
// The transient progress line shown while a check waits: on standard error,
// only when standard error is a terminal, from the first second on, updated
// every second by the timer signal and erased before the check's result is
// printed (and by the signal handlers before the program ends or stops). It
// is cut to the terminal's width, so that it never wraps and each update
// overwrites the last. Standard output is never touched.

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

// For the signal handlers; each is async-signal-safe.
// Draws the line for the time elapsed, when a scope is active.
void draw_from_signal();
// Erases a shown line.
void erase_from_signal();
// Reads the terminal's width again.
void read_width();
// After a stop: whatever the shell wrote left the cursor at the start of a
// line, and the terminal may have been resized meanwhile.
void after_continue();

}  // namespace velmaro::progress
