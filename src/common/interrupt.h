#pragma once
// The one place that handles SIGINT, SIGTERM, SIGHUP and SIGQUIT. Code that owns a
// child process, a temporary file or a changed terminal mode registers it
// here for its lifetime, so that an interrupt at any moment kills and reaps
// the child, removes the file and restores the terminal before the process
// exits with 128 + the signal number.

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

namespace velmaro::interrupt {

// The signals that end the program; a child starts with their default action.
inline constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs the handlers and ignores SIGPIPE. Call once, from main.
void install();

// Blocks those signals for its lifetime, so that creating a resource and
// registering it happen as one step.
class blocker {
 public:
  blocker();
  ~blocker();
  blocker(const blocker&) = delete;
  blocker& operator=(const blocker&) = delete;

 private:
  sigset_t saved_;
};

// Registers a running child for its lifetime. The owner still reaps it.
class child_registration {
 public:
  explicit child_registration(pid_t pid);
  ~child_registration();
  child_registration(const child_registration&) = delete;
  child_registration& operator=(const child_registration&) = delete;
};

// Registers a temporary file path for its lifetime. The owner still removes
// the file on its normal paths.
class temp_file_registration {
 public:
  explicit temp_file_registration(const char* path);
  ~temp_file_registration();
  temp_file_registration(const temp_file_registration&) = delete;
  temp_file_registration& operator=(const temp_file_registration&) = delete;
};

// Registers the terminal mode of standard input to restore on interrupt.
class terminal_registration {
 public:
  explicit terminal_registration(const termios& saved);
  ~terminal_registration();
  terminal_registration(const terminal_registration&) = delete;
  terminal_registration& operator=(const terminal_registration&) = delete;
};

}  // namespace velmaro::interrupt
