// Runs the loopback tests in a private mount namespace whose hosts file is
// the tests' own, so that no test depends on what the machine's hosts file
// says about localhost.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/namespace.h"

namespace velmaro::fixture {
std::string hosts_skip_reason = "private hosts file not set up";
}  // namespace velmaro::fixture

int main(int argc, char** argv) {
  // As in the program itself: a closed pipe is an error return, not a signal.
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) {
    velmaro::fixture::hosts_skip_reason = velmaro::fixture::enter_private_hosts();
  }
  return RUN_ALL_TESTS();
}
