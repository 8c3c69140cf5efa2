#include "session/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "common/check_result.h"
#include "common/signals.h"
#include "common/progress.h"
#include "common/output_edge.h"
#include "common/secrets.h"
#include "common/text.h"

namespace velmaro {
namespace {

// Reads byte by byte so that nothing beyond the answer's line is taken from
// standard input. Returns nullopt at end of input before any byte.
std::optional<std::string> read_line() {
  std::string line;
  for (;;) {
    char c;
    ssize_t r = read(STDIN_FILENO, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    line.push_back(c);
  }
}

[[noreturn]] void input_ended() {
  std::cout << "\n" << mark_fail << " Input ended before the session was complete. No report was written."
            << std::endl;
  std::exit(1);
}

// Turns echo off for its lifetime when standard input is a terminal, and
// keeps it off across a stop and continue at the prompt.
class echo_off {
 public:
  explicit echo_off(std::string_view prompt) {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    registration_.emplace(saved_, quiet, prompt);
    int rc;
    while ((rc = tcsetattr(STDIN_FILENO, TCSANOW, &quiet)) != 0 && errno == EINTR) {
    }
    active_ = rc == 0;
  }
  ~echo_off() {
    // One step: a stop and continue between the two would otherwise find
    // the prompt still registered and switch echo off again for good.
    signals::blocker b;
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    registration_.reset();
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

  // Writes the prompt; after a stop and continue it is written again.
  void show_prompt(const std::string& prompt) {
    std::cout.flush();
    if (registration_) registration_->show_prompt();
    else std::cout << prompt << std::flush;
  }

 private:
  termios saved_{};
  bool active_ = false;
  std::optional<signals::terminal_registration> registration_;
};

}  // namespace

std::string ask(const text& prompt) {
  std::cout << shown_text(prompt) << std::flush;
  std::optional<std::string> line = read_line();
  if (!line) input_ended();
  // A terminal echoes the answer's line break; piped answers leave the
  // cursor after the prompt.
  progress::set_mid_line(isatty(STDIN_FILENO) != 1);
  return *line;
}

std::string ask_hidden(const text& prompt) {
  std::optional<std::string> line;
  {
    // Echo goes off before the prompt appears: a fast typist's first keys
    // may arrive the moment it does.
    const std::string shown = shown_text(prompt);
    echo_off quiet(shown);
    quiet.show_prompt(shown);
    line = read_line();
  }
  if (!line) input_ended();
  std::cout << "\n" << std::flush;
  return *line;
}

bool output_intact() {
  static bool lost = false;
  if (lost) return false;
  std::cout.flush();
  if (std::cout.good()) return true;
  lost = true;
  // The stream keeps no errno of its own: one more byte, which fails the
  // same way, tells why.
  std::string why = "an earlier write failed";
  if (::write(STDOUT_FILENO, "\n", 1) < 0) why = errno_text(errno);
  std::cerr << "velmaro: standard output cannot be written (" << why << "): the run's output is lost, so it stops."
            << std::endl;
  return false;
}

}  // namespace velmaro
