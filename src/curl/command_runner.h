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

#include "common/check_result.h"
#include "common/environment.h"

namespace velmaro {

struct run_options {
  // Counted from the launch; the child is killed with SIGKILL and reaped
  // when it runs out.
  std::chrono::milliseconds timeout{15000};
  // When set, standard input is a private pipe that carries this text and is
  // then closed; otherwise it is /dev/null.
  std::optional<std::string> stdin_data;
  // When set, the child may not grow any file beyond this many bytes: a
  // write past it fails with EFBIG (SIGXFSZ is ignored in the child) instead
  // of filling the disk.
  std::optional<off_t> file_size_limit;
  // When set, the environment the checks read, which the child gets over
  // the process's own (each of its variables set or removed as it has it);
  // otherwise the child gets the process's environment as it is.
  const environment* env = nullptr;
  // Descriptors of the caller's that the child gets as its descriptors 3,
  // 4, ... (passed_fd_path), so that it writes to files the caller created
  // and never opens them by name.
  std::vector<int> pass_fds;
};

// The path under which the child opens the i-th of run_options::pass_fds:
// the file the caller created, whatever its name now points to.
inline std::string passed_fd_path(size_t i = 0) { return "/dev/fd/" + std::to_string(3 + i); }

// What run_cmd saw besides its result text.
struct run_details {
  // The child's exit status, or -1 when it did not exit normally in time.
  int exit_code = -1;
  // The runner stopped the child at its deadline.
  bool timed_out = false;
  // The runner could not start or follow the child (result says why, and
  // error without the result's mark).
  bool runner_failed = false;
  std::string error;
  // Each output alone, cleaned as in the result and trimmed; filled only for
  // a child that ran to its end.
  std::string out;
  std::string err;
  // Standard output byte for byte as the child wrote it, for a caller that
  // parses it; for a child stopped at its deadline, what it wrote by then.
  std::string raw_out;
};

// Runs argv (argv[0] looked up on PATH), with /dev/null or the stdin_data
// pipe as its standard input. success is true only when the child exited
// with status 0 within the deadline; result is the cleaned output, or
// "❌ Command timed out." / "❌ Error: {e}" when it timed out or could not be
// launched or followed. Leaves no descriptor and no zombie behind, and lets
// no exception out.
// REQUIRES: argv is not empty.
check_result run_cmd(const std::vector<std::string>& argv, const run_options& options = {},
                     run_details* details = nullptr);

// The cleanup applied to the raw outputs of a child that ran to its end:
// bytes that are not valid UTF-8 become U+FFFD, every CR LF pair becomes LF
// (any other separator stays where it is), the trimmed standard error is
// appended after an LF, and the whole is trimmed.
std::string clean_output(std::string_view out, std::string_view err);

// Standard error alone, cleaned the same way and trimmed.
std::string clean_error_output(std::string_view err);

}  // namespace velmaro
