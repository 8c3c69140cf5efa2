#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
  // As in the program itself: a closed pipe is an error return, not a signal.
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
