#pragma once
// Runs one external program for a check: argument vector, no shell, both
// output pipes drained together, a deadline, and the output cleanup that the
// checks read from.

#include <sys/types.h>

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
  // When set, the child may not grow any file beyond this many bytes: a
  // write past it fails with EFBIG (SIGXFSZ is ignored in the child) instead
  // of filling the disk.
  std::optional<off_t> file_size_limit;
};

// Runs argv (argv[0] looked up on PATH). success is true only when the child
// exited with status 0 within the deadline; result is the cleaned output, or
// "❌ Command timed out." / "❌ Error: {e}" when it timed out or could not be
// launched. Leaves no descriptor and no zombie behind.
// REQUIRES: argv is not empty.
// When exit_code is given, it receives the child's exit status, or -1 when
// the child did not exit normally within the deadline.
check_result run_cmd(const std::vector<std::string>& argv, const run_options& options = {},
                     int* exit_code = nullptr);

// The cleanup applied to the raw outputs of a child that ran to its end:
// bytes that are not valid UTF-8 become U+FFFD, line ends are normalised,
// standard output is split into lines (LF and the other line separators),
// lines whose trimmed text starts with "%" are dropped, the trimmed standard
// error is appended after an LF, and the whole is trimmed.
std::string clean_output(std::string_view out, std::string_view err);

}  // namespace velmaro
