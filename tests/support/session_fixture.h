#pragma once
// Whole sessions of the built program, driven through its prompts, inside
// the private namespaces set up by the namespace test program's main:
// api.test is 127.0.0.5, with an HTTP server on port 80 and a TLS server on
// port 443, both serving /users.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/namespace.h"
#include "support/process.h"
#include "support/tls_fixture.h"

namespace velmaro::fixture {

// The banner every session starts with, the authentication menu, and what a
// piped session writes up to and including that menu's answer.
extern const std::string banner;
extern const std::string menu;
extern const std::string questions_start;

std::string read_file(const std::string& path);
// The names in a directory.
std::vector<std::string> entries(const std::string& dir);
// Process ids of running curl processes whose command line holds marker and
// that this test started (through the program under test): tests run in
// parallel share the process table.
std::vector<pid_t> curl_processes(const std::string& marker);
pid_t parent_of(pid_t pid);

// base64 decoded (padding allowed), and the encodings the echo route sends
// a secret back in: every character percent-encoded in lower-case hex; some
// characters in upper case; base64 without padding; base64url without it.
std::string base64_decoded(const std::string& text);
std::vector<std::string> encodings_of(const std::string& secret);

}  // namespace velmaro::fixture

namespace velmaro {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void add_routes(httplib::Server& s);
  // A whole session with input piped in, run in cwd (the test's work folder
  // when empty), with the test's certificates and no proxy; env changes
  // that.
  fixture::run_output run(const std::string& input, const std::string& cwd = "",
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          fixture::output_sink stdout_to = fixture::output_sink::captured);

  fixture::test_ca ca_;
  fixture::temp_dir certs_, work_, tmp_;
  std::string ca_path_;
  fixture::http_server http_{"127.0.0.5", 80};
  std::unique_ptr<fixture::https_server> https_;
  std::atomic<int> interrupt_auth_{0};  // the signal to send, 0 for none
  std::atomic<bool> saw_password_{false};
};

// The start-up checks and the report's saving as an ordinary user, with a
// stand-in sudo.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override;
  fixture::run_output run_as_nobody(const std::string& path, const char* sudo_exit);
  // A whole session without authentication that saves its HTML report in cwd.
  fixture::run_output save_html_as_nobody(const std::string& cwd);
  fixture::temp_dir bin_;
};

}  // namespace velmaro
