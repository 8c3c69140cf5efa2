#include "common/interrupt.h"

#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/progress.h"

namespace velmaro::interrupt {
namespace {

// Everything the handler reads. Writers block the signals first, so the
// handler never sees a half-written value.
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_has_temp = 0;
char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_has_terminal = 0;
termios g_terminal;

void on_signal(int sig) {
  // Only async-signal-safe calls from here on.
  progress::erase_from_signal();
  pid_t child = g_child;
  if (child > 0) {
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (g_has_temp) unlink(g_temp_path);
  if (g_has_terminal) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
  ssize_t ignored = write(STDOUT_FILENO, "\n", 1);
  (void)ignored;
  _exit(128 + sig);
}

sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : handled_signals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void install() {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sa.sa_mask = handled_set();
  for (int sig : handled_signals) sigaction(sig, &sa, nullptr);
}

blocker::blocker() {
  sigset_t set = handled_set();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

blocker::~blocker() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

child_registration::child_registration(pid_t pid) {
  blocker b;
  g_child = pid;
}

child_registration::~child_registration() {
  blocker b;
  g_child = 0;
}

temp_file_registration::temp_file_registration(const char* path) {
  blocker b;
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
  g_terminal = saved;
  g_has_terminal = 1;
}

terminal_registration::~terminal_registration() {
  blocker b;
  g_has_terminal = 0;
}

}  // namespace velmaro::interrupt
