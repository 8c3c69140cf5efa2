#pragma once
// Runs one external program for a check: argument vector, no shell, both
// output pipes drained together, a deadline, and the output cleanup that the
// checks read from.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"

namespace velmaro {

struct run_options {
  // Counted from the launch; the child is killed with SIGKILL and reaped
  // when it runs out.
  std::chrono::milliseconds timeout{15000};
  // When set, standard input is a private pipe that carries this text and is
  // then closed; otherwise the child shares the session's standard input.
  std::optional<std::string> stdin_data;
};

// Runs argv (argv[0] looked up on PATH). success is true only when the child
// exited with status 0 within the deadline; result is the cleaned output, or
// "❌ Command timed out." / "❌ Error: {e}" when it timed out, could not be
// launched or wrote invalid UTF-8. Leaves no descriptor and no zombie behind.
// REQUIRES: argv is not empty.
check_result run_cmd(const std::vector<std::string>& argv, const run_options& options = {});

// The cleanup applied to the raw outputs of a child that ran to its end:
// line ends normalised, standard output split into lines (LF and the other
// line separators), lines whose trimmed text starts with "%" dropped, the
// trimmed standard error appended after an LF, the whole trimmed.
// Returns nullopt when either output is not valid UTF-8.
std::optional<std::string> clean_output(std::string_view out, std::string_view err);

}  // namespace velmaro
