#include "common/progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/signals.h"

namespace velmaro::progress {
namespace {

// Written only under a signals::blocker; read by the handlers.
char g_prefix[256];
size_t g_prefix_length = 0;
int g_limit = 0;
timespec g_start{};
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_shown = 0;
volatile sig_atomic_t g_mid_line = 0;
// The terminal's width in columns; 0 when unknown.
volatile sig_atomic_t g_columns = 0;

constexpr char erase_line[] = "\r\x1b[K";
constexpr char line_up[] = "\x1b[A";
constexpr std::string_view hourglass = "\u23F3 ";
// The hourglass is a wide character: two columns, then the space.
constexpr size_t hourglass_columns = 3;

void write_all(const char* data, size_t n) { signals::write_all(STDERR_FILENO, data, n); }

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

// The length in bytes of the longest start of text (which starts with the
// hourglass) that fits in the given columns. Past the hourglass, every
// character takes one column: the titles are plain text.
size_t fitting(const char* text, size_t n, size_t columns) {
  if (columns < hourglass_columns) return 0;
  size_t at = hourglass.size(), used = hourglass_columns;
  while (at < n) {
    size_t next = at + 1;
    while (next < n && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (used + 1 > columns) break;
    ++used;
    at = next;
  }
  return at;
}

}  // namespace

scope::scope(std::string_view title, int limit_seconds) {
  if (isatty(STDERR_FILENO) != 1) return;
  signals::blocker block;
  size_t at = 0;
  append(g_prefix, &at, hourglass.data(), hourglass.size());
  size_t room = sizeof g_prefix - at - 2;
  size_t n = std::min(title.size(), room);
  append(g_prefix, &at, title.data(), n);
  append(g_prefix, &at, ": ", 2);
  g_prefix_length = at;
  g_limit = limit_seconds;
  clock_gettime(CLOCK_MONOTONIC, &g_start);
  read_width();
  g_shown = 0;
  g_active = 1;
  signals::set_ticks(true);
}

scope::~scope() {
  signals::blocker block;
  if (!g_active) return;
  signals::set_ticks(false);
  erase_from_signal();
  g_active = 0;
}

void set_mid_line(bool mid_line) {
  signals::blocker block;
  g_mid_line = mid_line ? 1 : 0;
}

void draw_from_signal() {
  if (!g_active) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long elapsed = static_cast<long>(now.tv_sec - g_start.tv_sec) - (now.tv_nsec < g_start.tv_nsec ? 1 : 0);
  char text[sizeof g_prefix + 64];
  size_t at = 0;
  append(text, &at, g_prefix, g_prefix_length);
  append_number(text, &at, elapsed);
  append(text, &at, " s", 2);
  if (g_limit > 0 && elapsed <= g_limit) {
    append(text, &at, " of ", 4);
    append_number(text, &at, g_limit);
    append(text, &at, " s", 2);
  }
  // One column stays free, so that the cursor never moves past the line's
  // end on any terminal.
  if (g_columns > 0) at = fitting(text, at, static_cast<size_t>(g_columns) - 1);

  char line[sizeof text + 8];
  size_t n = 0;
  if (g_shown) append(line, &n, erase_line, sizeof erase_line - 1);
  else if (g_mid_line) line[n++] = '\n';
  append(line, &n, text, at);
  write_all(line, n);
  g_shown = 1;
}

void erase_from_signal() {
  if (!g_shown) return;
  write_all(erase_line, sizeof erase_line - 1);
  if (g_mid_line) write_all(line_up, sizeof line_up - 1);
  g_shown = 0;
}

void read_width() {
  winsize size{};
  g_columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void after_continue() {
  g_mid_line = 0;
  // A resize while stopped went to the shell, not here.
  read_width();
}

}  // namespace velmaro::progress
