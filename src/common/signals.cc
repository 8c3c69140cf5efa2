#include "common/signals.h"

#include <limits.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "common/progress.h"

namespace velmaro::signals {
namespace {

// Everything the handlers read. Writers hold a blocker, so a handler never
// sees a half-written value.
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_stops = 0;
volatile sig_atomic_t g_has_temp = 0;
char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_has_terminal = 0;
termios g_terminal;
volatile sig_atomic_t g_has_prompt = 0;
volatile sig_atomic_t g_prompt_shown = 0;
termios g_quiet;
char g_prompt[512];
size_t g_prompt_length = 0;

sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : handled_signals) sigaddset(&set, sig);
  return set;
}

// Whether this process group owns the terminal on fd: only then may a
// handler change its mode or draw on it.
bool in_foreground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// Only async-signal-safe calls in the handlers below.

void on_interrupt(int sig) {
  // No tick may draw the line again once it is erased.
  set_ticks(false);
  progress::erase_from_signal();
  pid_t child = g_child;
  if (child > 0) {
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (g_has_temp) unlink(g_temp_path);
  if (g_has_terminal) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
  write_all(STDOUT_FILENO, "\n", 1);
  static constexpr char said[] = "Interrupted: no report was written.\n";
  write_all(STDERR_FILENO, said, sizeof said - 1);
  // Ends by the signal itself, so that a shell loop around the program
  // stops too. Core dumps are off for the whole run (main), so a SIGQUIT
  // writes no memory, and no secret, to disk.
  struct sigaction by_default;
  std::memset(&by_default, 0, sizeof by_default);
  by_default.sa_handler = SIG_DFL;
  sigaction(sig, &by_default, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  _exit(128 + sig);
}

void on_tick(int) {
  int saved_errno = errno;
  progress::draw_from_signal();
  errno = saved_errno;
}

// Stops the process the way the signal's default action would, after giving
// the terminal back. Runs on again here once continued.
void on_stop(int sig) {
  int saved_errno = errno;
  if (g_has_terminal && in_foreground(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
  if (in_foreground(STDERR_FILENO)) progress::erase_from_signal();

  struct sigaction ours, stop_by_default;
  std::memset(&stop_by_default, 0, sizeof stop_by_default);
  stop_by_default.sa_handler = SIG_DFL;
  sigaction(sig, &stop_by_default, &ours);
  sigset_t just_this, saved_mask;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  sigprocmask(SIG_UNBLOCK, &just_this, &saved_mask);
  kill(getpid(), sig);
  // Continued, and SIGCONT (blocked while this handler runs) is handled
  // next. Without a pending SIGCONT nothing stopped: in an orphaned process
  // group (the program leads its own session under tmux, ssh -t or a
  // container) the kernel discards the stop. A hidden prompt then gets its
  // quiet mode back at once, before a key is typed.
  sigset_t pending;
  const bool stopped = sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
  if (stopped) g_stops = g_stops + 1;
  if (!stopped && g_has_prompt && in_foreground(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet);
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  sigaction(sig, &ours, nullptr);
  errno = saved_errno;
}

void on_continue(int) {
  int saved_errno = errno;
  progress::after_continue();
  // A shell puts its own mode on the terminal while the program is stopped.
  // Echo found on again at a hidden prompt is switched off before the
  // prompt is written again; found off, nothing was changed.
  termios now;
  if (g_has_prompt && in_foreground(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &now) == 0 &&
      (now.c_lflag & ECHO) != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet);
    if (g_prompt_shown) write_all(STDOUT_FILENO, g_prompt, g_prompt_length);
  }
  errno = saved_errno;
}

void on_resize(int) {
  int saved_errno = errno;
  progress::read_width();
  errno = saved_errno;
}

void handle(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_mask = handled_set();
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void install() {
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) handle(sig, on_interrupt, 0);
  // The others return to what they interrupted: a read from the terminal or
  // a wait for a child goes on.
  handle(SIGALRM, on_tick, SA_RESTART);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) handle(sig, on_stop, SA_RESTART);
  handle(SIGCONT, on_continue, SA_RESTART);
  handle(SIGWINCH, on_resize, SA_RESTART);
}

blocker::blocker() {
  sigset_t set = handled_set();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

blocker::~blocker() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<size_t>(w);
  }
}

int stop_count() { return g_stops; }

void set_ticks(bool on) {
  itimerval timer{};
  timer.it_value.tv_sec = on ? 1 : 0;
  timer.it_interval.tv_sec = on ? 1 : 0;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

child_registration::child_registration(pid_t pid) {
  blocker b;
  assert(g_child == 0 && "a second child registration would hide the first from the handlers");
  g_child = pid;
}

child_registration::~child_registration() {
  blocker b;
  g_child = 0;
}

temp_file_registration::temp_file_registration(const char* path) {
  blocker b;
  assert(!g_has_temp && "a second temporary-file registration would hide the first from the handlers");
  std::strncpy(g_temp_path, path, sizeof g_temp_path - 1);
  g_temp_path[sizeof g_temp_path - 1] = '\0';
  g_has_temp = 1;
}

temp_file_registration::~temp_file_registration() {
  blocker b;
  g_has_temp = 0;
}

terminal_registration::terminal_registration(const termios& saved) {
  blocker b;
  assert(!g_has_terminal && "a second terminal registration would hide the first from the handlers");
  g_terminal = saved;
  g_has_terminal = 1;
}

terminal_registration::terminal_registration(const termios& saved, const termios& quiet, std::string_view prompt)
    : prompt_(prompt) {
  blocker b;
  assert(!g_has_terminal && "a second terminal registration would hide the first from the handlers");
  g_terminal = saved;
  g_has_terminal = 1;
  g_quiet = quiet;
  g_prompt_length = std::min(prompt.size(), sizeof g_prompt);
  std::memcpy(g_prompt, prompt.data(), g_prompt_length);
  g_prompt_shown = 0;
  g_has_prompt = 1;
}

terminal_registration::~terminal_registration() {
  blocker b;
  g_has_terminal = 0;
  g_has_prompt = 0;
}

void terminal_registration::show_prompt() {
  blocker b;
  write_all(STDOUT_FILENO, prompt_.data(), prompt_.size());
  g_prompt_shown = 1;
}

file_size_signal_ignored::file_size_signal_ignored() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved_);
}

file_size_signal_ignored::~file_size_signal_ignored() { sigaction(SIGXFSZ, &saved_, nullptr); }

}  // namespace velmaro::signals
