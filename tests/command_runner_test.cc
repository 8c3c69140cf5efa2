#include "curl/command_runner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>

#include "support/tls_fixture.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> child(std::initializer_list<std::string> ops) {
  std::vector<std::string> argv{TEST_CHILD};
  argv.insert(argv.end(), ops);
  return argv;
}

int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

TEST(CleanOutputTest, Table) {
  static const struct {
    const char* out;
    const char* err;
    const char* expected;
  } cases[] = {
      {"200", "", "200"},
      // Every line curl wrote is kept, one that starts with "%" too.
      {"  % Total  \n%x\n   %y", "", "% Total  \n%x\n   %y"},
      {"", "  boom \n", "boom"},
      // Only CR LF ends a line; a lone CR and every other separator stay in
      // their line, for the output edge to show.
      {"a\r\nb\rc", "", "a\nb\rc"},
      {"a\vb\fc\x1c" "d\x1d" "e\x1e" "f", "", "a\vb\fc\x1c" "d\x1d" "e\x1e" "f"},
      {"a\u0085b\u2028c\u2029d", "", "a\u0085b\u2028c\u2029d"},
      {"keep\n%drop\n  kept  \n", "", "keep\n%drop\n  kept"},
      {"x\n", "e1\r\ne2\r\n", "x\ne1\ne2"},
      {"\n\n  a  \n\n", "", "a"},
      {"a\x1f" "b", "", "a\x1f" "b"},  // unit separator is white space, not a line break
      {"  out  ", "  ", "out"},
      {"", "%stderr is kept\n", "%stderr is kept"},
      // Bytes that are not UTF-8 (a Latin-1 header) become U+FFFD; the rest stays.
      {"X-Name: Caf\xe9\nok", "", "X-Name: Caf\uFFFD\nok"},
      {"\xff\xfe", "\xc3", "\uFFFD\uFFFD\n\uFFFD"},
      {"  \xff%x\n %y\xff", "", "\uFFFD%x\n %y\uFFFD"},
      {"\uFFFD kept", "", "\uFFFD kept"},
      {"a\xe2\x80\n%b", "", "a\uFFFD\n%b"},  // a cut sequence before a line break
      {"a\xc2\n\xc2\x85z", "", "a\uFFFD\n\u0085z"},
      {"\x80", "\x80", "\uFFFD\n\uFFFD"},  // a lone continuation byte, in either stream
  };
  for (const auto& c : cases) EXPECT_EQ(clean_output(c.out, c.err), c.expected) << c.out;
}

TEST(CommandRunnerTest, OutcomesOfRealChildren) {
  static const struct {
    std::vector<std::string> argv;
    const char* result;
    bool success;
  } cases[] = {
      {child({"o", "200"}), "200", true},
      {child({"o", "%{x}\n% y\n"}), "%{x}\n% y", true},
      {child({"e", "only stderr\n"}), "only stderr", true},
      {child({"o", "out\r\n", "e", "err\r", "x", "7"}), "out\nerr", false},
      {child({"o", "000", "x", "6"}), "000", false},
      {child({"o", "\xff\xfe"}), "\uFFFD\uFFFD", true},
      {{"velmaro-no-such-program"}, "\u274C Error: [Errno 2] No such file or directory: 'velmaro-no-such-program'",
       false},
  };
  // The missing program is looked up on a PATH the test sets: a caller's
  // PATH with a directory it may not read would make the search fail with
  // EACCES instead.
  const char* caller_path = getenv("PATH");
  const std::string saved = caller_path != nullptr ? caller_path : "";
  setenv("PATH", "/usr/bin:/bin", 1);
  for (const auto& c : cases) {
    check_result r = run_cmd(c.argv);
    EXPECT_EQ(shown_text(r.result), c.result) << c.argv.back();
    EXPECT_EQ(r.success, c.success) << c.argv.back();
  }
  setenv("PATH", saved.c_str(), 1);
}

TEST(CommandRunnerTest, ArgumentsArriveUnchanged) {
  std::string tricky = "http://h/?a=1&b=$HOME;echo 'x' \"y\" `z` | * ~";
  check_result r = run_cmd(child({"a", tricky, "", " spaced "}));
  ASSERT_TRUE(r.success);
  // NUL-separated by the child; NUL is kept by the cleanup.
  const std::string nul(1, '\0');
  EXPECT_EQ(r.result.raw(), tricky + nul + nul + " spaced " + nul);
}

// The environment given goes over the process's own: its variables set or
// removed as it has them, every other variable as it was.
TEST(CommandRunnerTest, EnvironmentGivenAsAValue) {
  setenv("TMPDIR", "/tmp", 1);
  setenv("VELMARO_TEST_OTHER", "kept", 1);
  const environment env = environment::of_process().with("TMPDIR", std::nullopt).with("CURL_HOME", "/c h");
  run_options options;
  options.env = &env;
  run_details details;
  run_cmd(child({"v"}), options, &details);
  const std::string out = "\n" + details.out + "\n";
  EXPECT_EQ(out.find("\nTMPDIR="), std::string::npos) << out;
  EXPECT_NE(out.find("\nCURL_HOME=/c h\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nVELMARO_TEST_OTHER=kept\n"), std::string::npos) << out;
  // The process's own is untouched.
  EXPECT_STREQ(std::getenv("TMPDIR"), "/tmp");
  unsetenv("VELMARO_TEST_OTHER");
}

TEST(CommandRunnerTest, StandardInputText) {
  run_options options;
  options.stdin_data = "line one\nline two\n";
  check_result r = run_cmd(child({"i"}), options);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(shown_text(r.result), "line one\nline two");
}

// The default limit is 15 seconds; that a limit stops a child that outlives
// it is shown with a short one, without waiting the default out.
TEST(CommandRunnerTest, DefaultLimitStopsALongChild) {
  EXPECT_EQ(run_options{}.timeout, 15s);
  run_options options;
  options.timeout = 1500ms;
  auto start = std::chrono::steady_clock::now();
  check_result r = run_cmd(child({"s", "30000"}), options);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(shown_text(r.result), "\u274C Command timed out.");
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 5s);
}

TEST(CommandRunnerTest, FileSizeLimitAppliesToTheChildOnly) {
  fixture::temp_dir dir;
  std::string path = dir.path() + "/out";
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  run_options options;
  options.file_size_limit = 1000;
  run_details details;
  // dd stops at the limit: its write fails with EFBIG rather than killing it.
  check_result r = run_cmd({"dd", "if=/dev/zero", "of=" + path, "bs=600", "count=3"}, options, &details);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(details.exit_code, 1);
  EXPECT_NE(shown_text(r.result).find("File too large"), std::string::npos) << r.result;
  EXPECT_NE(details.err.find("File too large"), std::string::npos) << details.err;
  EXPECT_EQ(std::filesystem::file_size(path), 1000u);
  rlimit after{};
  getrlimit(RLIMIT_FSIZE, &after);
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
}

TEST(CommandRunnerTest, DeadlineKillsAndReaps) {
  int before = open_descriptors();
  run_options options;
  options.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  check_result r = run_cmd(child({"o", "partial", "s", "20000"}), options);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(shown_text(r.result), "\u274C Command timed out.");
  EXPECT_FALSE(r.success);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  // No child is left to reap and no descriptor survives.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(open_descriptors(), before);
}

TEST(CommandRunnerTest, ChildThatClosesItsOutputsStillHasADeadline) {
  // Both pipes reach their end at once, but the wait goes on until the
  // child exits or its deadline passes.
  run_options options;
  options.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  check_result r = run_cmd(child({"o", "x", "c", "s", "10000"}), options);
  EXPECT_EQ(shown_text(r.result), "\u274C Command timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The child never reads the operator's terminal: it gets /dev/null, or its
// configuration pipe.
TEST(CommandRunnerTest, StandardInputIsNeverTheTerminal) {
  EXPECT_EQ(shown_text(run_cmd(child({"n"})).result), "null");
  run_options options;
  options.stdin_data = "abc";
  EXPECT_EQ(shown_text(run_cmd(child({"n"}), options).result), "other");
}

TEST(CommandRunnerTest, BothPipesFloodedAtOnce) {
  int before = open_descriptors();
  const size_t bytes = 8u << 20;
  check_result r = run_cmd(child({"f", std::to_string(bytes)}));
  ASSERT_TRUE(r.success);
  // Every 64th byte of each stream is a line break; the result keeps both.
  EXPECT_GT(shown_text(r.result).size(), 2 * bytes - 4);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace velmaro
