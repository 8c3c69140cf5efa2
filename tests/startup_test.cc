// The start-up checks: sudo for an ordinary user, none for root, and curl.

#include <gtest/gtest.h>

#include "support/namespace.h"
#include "support/session_fixture.h"

namespace velmaro {
namespace {

using fixture::banner;

TEST_F(StartupTest, Table) {
  if (!fixture::other_users_skip_reason.empty()) GTEST_SKIP() << fixture::other_users_skip_reason;
  const std::string checking = "\U0001F510 Checking sudo access...\n";
  const std::string denied = "\u274C sudo access denied or password incorrect.\n";
  const std::string missing = "\u274C Missing required tools: curl\n";
  const struct {
    std::string path;
    const char* sudo_exit;
    std::string out;
  } cases[] = {
      {bin_.path() + "/with-sudo", "0", banner + checking + missing},
      {bin_.path() + "/with-sudo", "1", banner + checking + denied},
      {bin_.path() + "/empty", "0", banner + checking + denied},
  };
  for (const auto& c : cases) {
    fixture::run_output r = run_as_nobody(c.path, c.sudo_exit);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_status, 1);
  }
}

TEST_F(StartupTest, RootSkipsSudoAndNeedsCurl) {
  fixture::launch l;
  l.argv = {bin_.path() + "/velmaro"};
  l.env = {{"PATH", bin_.path() + "/empty"}};
  fixture::run_output r = fixture::run_program(l);
  EXPECT_EQ(r.out, banner + "\u274C Missing required tools: curl\n");
  EXPECT_EQ(r.exit_status, 1);
}

}  // namespace
}  // namespace velmaro
