// Measures the command runner on large outputs: a child writes the given
// number of megabytes to standard output and to standard error at once.
// Usage: runner_bench [megabytes-per-stream] (default 100)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "checks/command_runner.h"

int main(int argc, char** argv) {
  long mb = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
  std::string count = std::to_string(mb);
  // head -c reads a bounded number of bytes from /dev/zero-like text source.
  std::vector<std::string> cmd{"sh", "-c",
      "yes 'abcdefghijklmnopqrstuvwxyz0123456789' | head -c " + count + "M & "
      "yes 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789' | head -c " + count + "M >&2; wait"};
  auto start = std::chrono::steady_clock::now();
  velmaro::run_options options;
  options.timeout = std::chrono::seconds(120);
  velmaro::check_result r = velmaro::run_cmd(cmd, options);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("streams: 2 x %ld MiB, result: %zu bytes, success: %d\n", mb, r.result.size(), r.success ? 1 : 0);
  std::printf("time: %.2f s, throughput: %.1f MiB/s\n", seconds, 2.0 * static_cast<double>(mb) / seconds);
  return r.success ? 0 : 1;
}
