// Saving the HTML report where that is hard: a read-only directory, a full
// disk, an existing report in a directory that refuses new files, and links
// that an in-place rewrite must not follow. Standard output that takes
// nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "common/unique_fd.h"
#include "support/namespace.h"
#include "support/session_fixture.h"

namespace velmaro {
namespace {

using fixture::entries;
using fixture::read_file;

TEST_F(SessionTest, HtmlSaveIntoReadOnlyDirectory) {
  fixture::temp_dir ro;
  ASSERT_EQ(mount("tmpfs", ro.path().c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
  fixture::run_output r = run("http://api.test/users\ny\n4\n\n\n80\n", ro.path());
  umount(ro.path().c_str());
  EXPECT_EQ(r.exit_status, 1);
  std::string expected_tail =
      "\u274C Could not save HTML report as api.test.html: [Errno 30] Read-only file system\n"
      "\n\U0001F4C4 No HTML report generated. Here's the summary:\n# API Troubleshooting Report\n";
  EXPECT_NE(r.out.find(expected_tail), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("### Authentication Test\n\u26A0\uFE0F Authentication test skipped (no "
                       "authentication provided).\n\n### Diagnosis\n"),
            std::string::npos)
      << r.out;
}

// Standard output on a full disk, or a pipe nobody reads: the run says so
// on standard error and ends with status 1, whatever it was doing, and
// runs no more checks once its output is lost.
TEST_F(SessionTest, LostOutputIsAnError) {
  static const struct {
    const char* name;
    fixture::output_sink sink;
    std::string input;
    std::string why;
  } cases[] = {
      {"full disk, invalid endpoint", fixture::output_sink::full_disk, "not-a-url\n", "[Errno 28] No space left on device"},
      {"closed pipe, invalid endpoint", fixture::output_sink::closed_pipe, "not-a-url\n", "[Errno 32] Broken pipe"},
      {"full disk, whole session", fixture::output_sink::full_disk, "http://api.test/users\nn\n4\n\n\n80\n",
       "[Errno 28] No space left on device"},
      {"closed pipe, whole session", fixture::output_sink::closed_pipe, "http://api.test/users\nn\n4\n\n\n80\n",
       "[Errno 32] Broken pipe"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    fixture::run_output r = run(c.input, "", {}, c.sink);
    EXPECT_EQ(r.exit_status, 1) << c.name;
    EXPECT_EQ(r.err, "velmaro: standard output cannot be written (" + c.why +
                         "): the run's output is lost, so it stops.\n")
        << c.name;
    // No check ran after the output was lost: a whole session takes longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << c.name;
  }
}

// A full disk is no reason to rewrite the old report: it stays, and the
// save fails with the disk's own error.
TEST_F(SessionTest, FullDiskKeepsTheOldReport) {
  fixture::temp_dir full;
  ASSERT_EQ(mount("tmpfs", full.path().c_str(), "tmpfs", 0, "size=64k,nr_inodes=4"), 0);
  std::string report = fixture::write_file(full.path(), "api.test.html", "old report");
  for (int i = 0; i < 8; ++i) {
    unique_fd filler(open((full.path() + "/filler" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    if (!filler) break;
  }
  fixture::run_output r = run("http://api.test/users\ny\n4\n\n\n\n", full.path());
  std::string kept = read_file(report);
  umount(full.path().c_str());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("\u274C Could not save HTML report as api.test.html: [Errno 28] No space left on device"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(kept, "old report");
}

// The in-place rewrite touches only a regular file with one link, and only
// when the directory refuses a new file for permission.
TEST_F(StartupTest, InPlaceRewriteRefusesWhatItMustNotTouch) {
  if (!fixture::other_users_skip_reason.empty()) GTEST_SKIP() << fixture::other_users_skip_reason;
  fixture::temp_dir dir, elsewhere;
  chmod(elsewhere.path().c_str(), 0777);
  std::string target = fixture::write_file(elsewhere.path(), "target", "untouched");
  chmod(target.c_str(), 0666);
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string kept_path;
  } cases[] = {
      {"symlink", [&](const std::string& path) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }, target},
      {"second hard link", [&](const std::string& path) { ASSERT_EQ(link(target.c_str(), path.c_str()), 0); },
       target},
  };
  for (const auto& c : cases) {
    std::string report = dir.path() + "/api.test.html";
    unlink(report.c_str());
    c.make(report);
    chmod(dir.path().c_str(), 0555);
    fixture::run_output r = save_html_as_nobody(dir.path());
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.exit_status, 1) << c.name;
    EXPECT_NE(r.out.find("\u274C Could not save HTML report as api.test.html: [Errno 13] Permission denied"),
              std::string::npos)
        << c.name << r.out;
    EXPECT_EQ(read_file(c.kept_path), "untouched") << c.name;
  }
}

// An existing report that the user may write, in a directory where no new
// file can be made: it is rewritten in place.
TEST_F(StartupTest, ExistingReportInReadOnlyDirectoryIsRewritten) {
  if (!fixture::other_users_skip_reason.empty()) GTEST_SKIP() << fixture::other_users_skip_reason;
  fixture::temp_dir dir;
  std::string report = fixture::write_file(dir.path(), "api.test.html", "old report");
  chmod(report.c_str(), 0666);
  chmod(dir.path().c_str(), 0555);
  struct stat before;
  ASSERT_EQ(stat(report.c_str(), &before), 0);
  fixture::run_output r = save_html_as_nobody(dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(r.out.ends_with("\U0001F4C4 HTML Report automatically saved as: api.test.html\n")) << r.out;
  std::string html = read_file(report);
  EXPECT_TRUE(html.starts_with("<h1 style='color:black'>API Troubleshooting Report</h1>")) << html;
  EXPECT_TRUE(html.ends_with("TARNWICK Training Solutions</p></div>"));
  struct stat after;
  ASSERT_EQ(stat(report.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"api.test.html"});
  chmod(dir.path().c_str(), 0755);
}

}  // namespace
}  // namespace velmaro
