// Measures the command runner on large outputs: a child writes the given
// number of MiB to standard output and to standard error at the same time.
// Usage: runner_bench [MiB-per-stream] (default 100)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "curl/command_runner.h"

int main(int argc, char** argv) {
  long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
  std::vector<std::string> cmd{TEST_CHILD, "f", std::to_string(mib * 1024 * 1024)};
  velmaro::run_options options;
  options.timeout = std::chrono::seconds(300);
  std::vector<double> rates;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    velmaro::check_result r = velmaro::run_cmd(cmd, options);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("2 x %ld MiB: %zu bytes of result, success %d, %.2f s, %.1f MiB/s\n", mib, r.result.raw().size(),
                r.success ? 1 : 0, seconds, 2.0 * static_cast<double>(mib) / seconds);
    if (!r.success) return 1;
    rates.push_back(2.0 * static_cast<double>(mib) / seconds);
  }
  // The first round also pays for fresh memory; the median is the steady rate.
  std::sort(rates.begin(), rates.end());
  std::printf("median: %.1f MiB/s\n", rates[rates.size() / 2]);
  return 0;
}
