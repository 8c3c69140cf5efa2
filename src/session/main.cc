// velmaro: troubleshoots one web API endpoint per run.

#include <iostream>

#include "common/interrupt.h"
#include "session/session.h"

int main() {
  velmaro::interrupt::install();
  int status = velmaro::run_session();
  std::cout.flush();
  return status;
}
