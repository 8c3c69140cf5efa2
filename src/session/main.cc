// velmaro: troubleshoots one web API endpoint per run.

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>
#include <iostream>

#include "common/signals.h"
#include "session/console.h"
#include "session/session.h"

#ifndef VELMARO_VERSION
#define VELMARO_VERSION "1.0.0"
#endif

int main(int argc, char** argv) {
  // Before anything is written: a closed pipe is a lost output, reported as
  // such, never a silent death by SIGPIPE.
  velmaro::signals::install();
  // The program reads no options of its own: every input comes from its
  // questions. --help and --version answer as every command does.
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::cout << "Usage: velmaro\n"
                   "Troubleshoots one web API endpoint per run. velmaro takes no options: it asks\n"
                   "its questions (endpoint, report format, authentication, CORS origin, port) on\n"
                   "the console, runs nine checks and prints or saves a report.\n"
                   "\n"
                   "  --help     show this help and exit\n"
                   "  --version  show the version and exit\n"
                   "\n"
                   "See velmaro(1) for every question, check, exit status and file.\n";
      return velmaro::output_intact() ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::cout << "velmaro " VELMARO_VERSION "\n";
      return velmaro::output_intact() ? 0 : 1;
    }
    std::cerr << "velmaro: unexpected argument '" << argv[1] << "' (velmaro takes no options; try --help)\n";
    return 2;
  }
  // The memory will hold secrets: no core dump may write it to disk, and
  // no other process of the same user may read it.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  int status = velmaro::run_session();
  // A run whose output went nowhere did not end normally.
  if (!velmaro::output_intact()) return 1;
  return status;
}
