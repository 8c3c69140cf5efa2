#pragma once
// Starting the built program (or another) the way an operator would, with
// answers on standard input, and collecting exactly what it writes.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmaro::fixture {

struct run_output {
  std::string out;
  std::string err;
  int exit_status = -1;  // 128 + signal when killed by a signal
  int term_signal = 0;   // the signal that ended it; 0 when it exited
};

// Where the program's standard output goes.
enum class output_sink { captured, full_disk, closed_pipe };

struct launch {
  std::vector<std::string> argv;
  std::string input;                                       // written to standard input, then closed
  std::map<std::string, std::optional<std::string>> env;   // nullopt removes a variable
  std::string cwd;                                         // empty: the test's own
  int timeout_seconds = 90;
  output_sink stdout_to = output_sink::captured;  // full_disk: /dev/full
};

run_output run_program(const launch& l);

// The program's environment: this process's, with the changes applied.
std::vector<std::string> make_environment(const std::map<std::string, std::optional<std::string>>& changes);

}  // namespace velmaro::fixture
