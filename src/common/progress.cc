#include "common/progress.h"

#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmaro::progress {
namespace {

// Written only while SIGALRM is blocked or the timer is stopped; read by
// the handler.
char g_prefix[256];
size_t g_prefix_length = 0;
int g_limit = 0;
timespec g_start{};
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_shown = 0;
volatile sig_atomic_t g_mid_line = 0;

constexpr char erase_line[] = "\r\x1b[K";
constexpr char line_up[] = "\x1b[A";

void write_all(const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// Appends the decimal form of value to buffer at *at.
void append_number(char* buffer, size_t* at, long value) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) buffer[(*at)++] = digits[--n];
}

void append(char* buffer, size_t* at, const char* text, size_t n) {
  std::memcpy(buffer + *at, text, n);
  *at += n;
}

// Only async-signal-safe calls from here on.
void on_tick(int) {
  if (!g_active) return;
  int saved_errno = errno;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long elapsed = static_cast<long>(now.tv_sec - g_start.tv_sec) - (now.tv_nsec < g_start.tv_nsec ? 1 : 0);
  char line[sizeof g_prefix + 96];
  size_t at = 0;
  if (g_shown) append(line, &at, erase_line, sizeof erase_line - 1);
  else if (g_mid_line) line[at++] = '\n';
  append(line, &at, g_prefix, g_prefix_length);
  append_number(line, &at, elapsed);
  append(line, &at, " s", 2);
  if (g_limit > 0 && elapsed <= g_limit) {
    append(line, &at, " of ", 4);
    append_number(line, &at, g_limit);
    append(line, &at, " s", 2);
  }
  write_all(line, at);
  g_shown = 1;
  errno = saved_errno;
}

void set_timer(long seconds) {
  itimerval timer{};
  timer.it_value.tv_sec = seconds;
  timer.it_interval.tv_sec = seconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

class alarm_blocker {
 public:
  alarm_blocker() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~alarm_blocker() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

}  // namespace

scope::scope(std::string_view title, int limit_seconds) {
  if (isatty(STDERR_FILENO) != 1) return;
  static bool installed = false;
  if (!installed) {
    struct sigaction sa {};
    sa.sa_handler = on_tick;
    sa.sa_flags = SA_RESTART;
    // A tick runs whole: an interrupt arriving meanwhile waits until the line
    // is drawn and marked as shown, so its handler knows to erase it.
    sigfillset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    installed = true;
  }
  alarm_blocker block;
  constexpr std::string_view hourglass = "\u23F3 ";
  size_t at = 0;
  append(g_prefix, &at, hourglass.data(), hourglass.size());
  size_t room = sizeof g_prefix - at - 2;
  size_t n = std::min(title.size(), room);
  append(g_prefix, &at, title.data(), n);
  append(g_prefix, &at, ": ", 2);
  g_prefix_length = at;
  g_limit = limit_seconds;
  clock_gettime(CLOCK_MONOTONIC, &g_start);
  g_shown = 0;
  g_active = 1;
  set_timer(1);
}

scope::~scope() {
  if (!g_active) return;
  alarm_blocker block;
  set_timer(0);
  erase_from_signal();
  g_active = 0;
}

void set_mid_line(bool mid_line) { g_mid_line = mid_line ? 1 : 0; }

void erase_from_signal() {
  if (!g_shown) return;
  write_all(erase_line, sizeof erase_line - 1);
  if (g_mid_line) write_all(line_up, sizeof line_up - 1);
  g_shown = 0;
}

}  // namespace velmaro::progress
