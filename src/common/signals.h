#pragma once
// Every signal handler of the program, in one place.
//
//  - SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program: the progress timer
//    is disarmed and its line erased, a registered child is killed and
//    reaped, a registered temporary file removed and the terminal restored;
//    then the process exits with 128 + the signal number.
//  - SIGALRM draws the progress line, once a second while it is armed.
//  - SIGTSTP, SIGTTIN and SIGTTOU stop the program as they would by default,
//    but first give the terminal back as it was and erase the progress line.
//    On SIGCONT, a hidden prompt switches echo off again and is written
//    again.
//  - SIGWINCH makes the progress line read the terminal's width again.
//
// Each handler blocks all of these while it runs, and `blocker` blocks them
// all for code that changes what a handler reads: a handler never sees a
// half-made change, and never runs inside another.
//
// The handlers do the clean-up themselves (kill and reap the child, remove
// the temporary file, restore the terminal) because an interrupt must end
// the process at once, wherever the main flow is: a flag checked later
// would wait for a blocked read or a 15-second child. So a handler may call
// only async-signal-safe functions (write, kill, waitpid, unlink,
// tcsetattr, sigaction, sigprocmask, raise, _exit) and read only the
// registrations below, which hold plain values copied in advance. Each kind
// of registration has one slot: a second live one is a programming error
// (an assertion), since the handler would lose track of the first.

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>

namespace velmaro::signals {

// The signals this process catches. Every child starts with their default
// action (and that of SIGPIPE, which this process ignores).
inline constexpr int handled_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM,
                                          SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH};

// Installs the handlers and ignores SIGPIPE. Call once, from main.
void install();

// Blocks every handled signal for its lifetime, so that changing what the
// handlers read (a registration, the progress line) happens as one step.
class blocker {
 public:
  blocker();
  ~blocker();
  blocker(const blocker&) = delete;
  blocker& operator=(const blocker&) = delete;

 private:
  sigset_t saved_;
};

// Writes all of data to fd, as far as fd takes it. Async-signal-safe.
void write_all(int fd, const char* data, size_t n);

// How many times the program has been stopped (and continued) so far.
int stop_count();

// Starts (every second) or stops the timer that draws the progress line.
// Async-signal-safe.
void set_ticks(bool on);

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

// Registers the terminal mode of standard input to restore on interrupt and
// on a stop. With a hidden prompt, the quiet mode is set again when the
// program continues in the foreground, and the prompt (once shown) is
// written again, so that the answer typed next is not echoed.
class terminal_registration {
 public:
  explicit terminal_registration(const termios& saved);
  terminal_registration(const termios& saved, const termios& quiet, std::string_view prompt);
  ~terminal_registration();
  terminal_registration(const terminal_registration&) = delete;
  terminal_registration& operator=(const terminal_registration&) = delete;

  // Writes the prompt to standard output. From then on, a resume writes it
  // again; a stop can never fall between the two.
  void show_prompt();

 private:
  std::string prompt_;
};

// Ignores SIGXFSZ for its lifetime, so that a child started meanwhile
// inherits the ignored disposition across exec and meets a file-size limit
// as a failed write instead of being killed.
class file_size_signal_ignored {
 public:
  file_size_signal_ignored();
  ~file_size_signal_ignored();
  file_size_signal_ignored(const file_size_signal_ignored&) = delete;
  file_size_signal_ignored& operator=(const file_size_signal_ignored&) = delete;

 private:
  struct sigaction saved_ {};
};

}  // namespace velmaro::signals
