// Runs its tests inside private network and mount namespaces: only a
// loopback interface, and a hosts file and name-service order of the test's
// own, so that no name lookup can leave the machine.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/namespace.h"

namespace velmaro::fixture {
std::string namespace_skip_reason = "namespace not set up";
}  // namespace velmaro::fixture

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) {
    velmaro::fixture::namespace_skip_reason = velmaro::fixture::enter_private_namespace();
  }
  return RUN_ALL_TESTS();
}
