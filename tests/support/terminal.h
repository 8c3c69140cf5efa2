#pragma once
// A program on a pseudo-terminal, read and typed into as a user at a
// terminal would: the built program alone, or an interactive shell with job
// control that the test types the program's name into.

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace velmaro::fixture {

struct terminal_launch {
  // Empty: the built program.
  std::vector<std::string> argv;
  std::vector<std::string> env;
  // The program leads a session of its own with the terminal as its
  // controlling terminal, so that Ctrl-Z and the resize signal reach it.
  bool controlling_terminal = false;
  // What the program gets as standard input, output and error: -1 for the
  // terminal, otherwise a descriptor of the test's.
  int fds[3] = {-1, -1, -1};
  unsigned short columns = 80;
};

// Runs an interactive shell with job control (and without line editing, so
// that every echo on the screen is the terminal's own), its prompt "$ ":
// bash, which restores the terminal's mode after a job stops, or dash, which
// does not.
terminal_launch job_control_shell(std::vector<std::string> env, const std::string& shell = "bash");

class terminal_session {
 public:
  explicit terminal_session(const terminal_launch& launch);
  // The built program alone, with the terminal as all three descriptors.
  explicit terminal_session(const std::vector<std::string>& env);
  ~terminal_session();
  terminal_session(const terminal_session&) = delete;
  terminal_session& operator=(const terminal_session&) = delete;

  // Reads until text has appeared after what an earlier expect found; false
  // (and a test failure showing the screen) after 15 seconds without it.
  bool expect(const std::string& text);
  void type(const std::string& text);
  // Sets the terminal's size, which signals its foreground process group.
  void resize(unsigned short columns);
  bool echo_on() const;
  // True once echo is off, within two seconds.
  bool wait_for_echo_off() const;
  // The program's exit status; -1 when it has not ended within 15 seconds
  // (it is then killed, so that a failing test never hangs).
  int wait();
  pid_t pid() const { return pid_; }
  // Everything the terminal showed so far.
  const std::string& seen() const { return seen_; }

 private:
  unique_fd master_, slave_;
  pid_t pid_ = -1;
  std::string seen_;
  size_t scan_from_ = 0;
};

}  // namespace velmaro::fixture
