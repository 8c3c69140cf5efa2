#include "checks/auth_check.h"

#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <regex>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/output_edge.h"
#include "common/secrets.h"
#include "support/endpoint.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "support/tls_fixture.h"
#include "checks/challenge.h"

namespace velmaro {
namespace {

// Command lines of every running curl process, read from the process table.
std::vector<std::string> curl_command_lines() {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    if (!in) continue;
    std::stringstream s;
    s << in.rdbuf();
    std::string cmd = s.str();
    if (cmd.rfind("curl", 0) == 0) lines.push_back(cmd);
  }
  return lines;
}

class AuthCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_tmpdir_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    auto& s = server_.server;
    // Answers 200 when the request carries exactly the expected credential.
    s.Get("/bearer", [](const httplib::Request& req, httplib::Response& res) {
      res.status = req.get_header_value("Authorization") == "Bearer good-token" ? 200 : 401;
      res.set_content(res.status == 200 ? "{\"user\":\"ann\"}" : "denied", "application/json");
    });
    s.Get("/key", [](const httplib::Request& req, httplib::Response& res) {
      bool ok = req.get_header_value("x-api-key") == "k1" || req.get_header_value("X-Custom") == "k2";
      res.status = ok ? 200 : 401;
      res.set_content("key", "text/plain");
    });
    s.Get("/query", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("page=" + req.get_param_value("page") + " key=" + req.get_param_value("api_key") +
                          " token=" + req.get_param_value("token"),
                      "text/plain");
    });
    s.Get("/basic", [](const httplib::Request& req, httplib::Response& res) {
      // "ann:p\"a\\ss word" in base64.
      res.status = req.get_header_value("Authorization") == "Basic YW5uOnAiYVxzcyB3b3Jk" ? 200 : 401;
    });
    s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      seen_authorization_ = req.get_header_value("Authorization");
      seen_key_ = req.get_header_value("x-api-key");
      for (const auto& line : curl_command_lines()) {
        if (line.find("s3cr3t") != std::string::npos) secret_on_command_line_ = true;
        ++curl_processes_seen_;
      }
      res.set_content("echo", "text/plain");
    });
    s.Get("/forbidden", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content("no", "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/bearer");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/long", [](const httplib::Request&, httplib::Response& res) {
      std::string body;
      for (int i = 0; i < 2000; ++i) body += i % 2 ? "\u00E9" : "x";
      res.set_content(body, "text/plain");
    });
    s.Get("/crlf", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("a\r\nb\rc\n", "text/plain");
    });
    s.Get("/binary", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("ok\xff\xfe" "end"), "application/octet-stream");
    });
    server_.start();
  }
  void TearDown() override {
    if (old_tmpdir_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    // The body file never outlives the check.
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
  }

  static auth_data bearer(std::string token) {
    auth_data a;
    a.type = auth_type::bearer;
    a.token = std::move(token);
    return a;
  }
  static auth_data query_key(std::string key) {
    auth_data a;
    a.type = auth_type::api_key;
    a.location = key_location::query;
    a.key = std::move(key);
    return a;
  }

  fixture::temp_dir tmp_;
  std::string old_tmpdir_;
  fixture::http_server server_;
  std::string seen_authorization_, seen_key_;
  std::atomic<bool> secret_on_command_line_{false};
  std::atomic<int> curl_processes_seen_{0};
};

TEST_F(AuthCheckTest, Classes) {
  auth_data key_default;
  key_default.type = auth_type::api_key;
  key_default.key = "k1";
  key_default.header_name = "x-api-key";
  auth_data key_custom = key_default;
  key_custom.key = "k2";
  key_custom.header_name = "X-Custom";
  auth_data basic;
  basic.type = auth_type::basic;
  basic.username = "ann";
  basic.password = "p\"a\\ss word";
  auth_data basic_wrong = basic;
  basic_wrong.password = "nope";

  static const std::string ok = "\u2705 Authentication successful (HTTP 200).\n\nResponse snippet:\n";
  const struct {
    const char* path;
    auth_data auth;
    std::string text;
    const char* refused = nullptr;  // the refusal the diagnosis is told of
  } cases[] = {
      {"/bearer", bearer("good-token"), ok + "{\"user\":\"ann\"}"},
      {"/bearer", bearer("bad"),
       "\u274C Authentication failed: Unauthorized (HTTP 401).\n\nResponse snippet:\ndenied", "401 Unauthorized"},
      {"/key", key_default, ok + "key"},
      {"/key", key_custom, ok + "key"},
      {"/basic", basic, ok + "(No response body)"},
      {"/basic", basic_wrong,
       "\u274C Authentication failed: Unauthorized (HTTP 401).\n\nResponse snippet:\n(No response body)",
       "401 Unauthorized"},
      {"/forbidden", bearer("x"), "\u274C Authentication failed: Forbidden (HTTP 403).\n\nResponse snippet:\nno",
       "403 Forbidden"},
      {"/redirect", bearer("x"), "\u26A0\uFE0F Authentication returned HTTP 302.\n\nResponse snippet:\n(No response body)"},
      {"/empty", bearer("x"), "\u2705 Authentication successful (HTTP 204).\n\nResponse snippet:\n(No response body)"},
      {"/crlf", bearer("x"), ok + "a\nb\nc\n"},
      {"/binary", bearer("x"), ok + "ok\uFFFD\uFFFDend"},
      {"/missing", bearer("x"), "\u26A0\uFE0F Authentication returned HTTP 404.\n\nResponse snippet:\n(No response body)"},
      // A token pasted with its scheme reaches the server as "Bearer Bearer ...".
      {"/bearer", bearer("BEARER good-token"),
       "\u274C Authentication failed: Unauthorized (HTTP 401).\n\u26A0\uFE0F The token typed starts with \"Bearer \", so "
       "the request sent \"Authorization: Bearer Bearer ...\": type the token alone.\n\nResponse snippet:\ndenied",
       "401 Unauthorized"},
  };
  for (const auto& c : cases) {
    check_result r = check_authentication(fixture::endpoint_of(server_.url(c.path)), c.auth, fixture::here());
    EXPECT_EQ(shown_text(r.result), c.text) << c.path;
    EXPECT_TRUE(r.success) << c.path;
    std::string refused;
    for (const fact& f : r.facts) {
      if (f.kind == finding::auth_refused) refused = shown_text(f.detail);
    }
    EXPECT_EQ(refused, c.refused == nullptr ? "" : c.refused) << c.path;
  }
}

// The challenge as HTTP defines it: several challenges, quoted strings with
// commas and escapes, token68, empty list elements.
TEST(ChallengeTest, Parse) {
  static const struct {
    const char* value;
    const char* read;  // "scheme[token68]{name=value;...}|..."
  } cases[] = {
      {"Basic realm=\"legacy\"", "Basic{realm=legacy;}|"},
      {"Bearer realm=\"api\", error=\"invalid_token\", error_description=\"The access token expired\"",
       "Bearer{realm=api;error=invalid_token;error_description=The access token expired;}|"},
      {"Basic realm=\"a, b\", Bearer error=insufficient_scope, scope=\"items:read items:write\"",
       "Basic{realm=a, b;}|Bearer{error=insufficient_scope;scope=items:read items:write;}|"},
      {"Negotiate YWJj==, , Bearer", "Negotiate[YWJj==]{}|Bearer{}|"},
      {"Bearer ERROR=\"x\\\"y\"", "Bearer{error=x\"y;}|"},
      {"Bearer error=\"unterminated", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string read;
    for (const auto& ch : parse_challenges(c.value)) {
      read += ch.scheme;
      if (!ch.token68.empty()) read += "[" + ch.token68 + "]";
      read += "{";
      for (const auto& [name, value] : ch.params) read += name + "=" + value + ";";
      read += "}|";
    }
    EXPECT_EQ(read, c.read) << c.value;
  }
}

// What a refusal's challenge says, from a real server through curl: the
// error and its description, the scope, or another scheme than the one sent.
TEST_F(AuthCheckTest, ChallengesAreRead) {
  server_.server.Get("/challenged", [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.get_param_value("status") == "403" ? 403 : 401;
    res.set_header("WWW-Authenticate", req.get_param_value("c"));
  });
  static const struct {
    const char* query;
    auth_data auth;
    finding kind;
    const char* word;
    const char* line;
  } cases[] = {
      {"c=Bearer%20realm%3D%22api%22%2C%20error%3D%22invalid_token%22%2C%20error_description%3D%22The%20access%20"
       "token%20expired%22",
       bearer("old"), finding::challenge_error, "invalid_token",
       "\nThe server's challenge names the error invalid_token: The access token expired."},
      {"status=403&c=Bearer%20error%3D%22insufficient_scope%22%2C%20scope%3D%22items%3Aread%22", bearer("narrow"),
       finding::challenge_error, "insufficient_scope",
       "\nThe server's challenge names the error insufficient_scope (scope items:read)."},
      {"c=Basic%20realm%3D%22legacy%22", bearer("any"), finding::scheme_mismatch, "Basic",
       "\nThe server asks for Basic; the request sent a Bearer token."},
  };
  for (const auto& c : cases) {
    check_result r =
        check_authentication(fixture::endpoint_of(server_.url(std::string("/challenged?") + c.query)), c.auth, fixture::here());
    const fact* found = nullptr;
    for (const fact& f : r.facts) found = f.kind == c.kind ? &f : found;
    ASSERT_NE(found, nullptr) << c.query << "\n" << r.result;
    EXPECT_EQ(found->word, c.word) << c.query;
    EXPECT_NE(shown_text(r.result).find(c.line), std::string::npos) << shown_text(r.result);
  }
}

// A temporary directory named by the environment is outside text: its line
// breaks and marks forge no block and no judged line.
TEST_F(AuthCheckTest, AnEnvironmentValueForgesNoLine) {
  const environment env = environment::of_process().with(
      "TMPDIR", std::string("/nonexistent\n\n--- Diagnosis ---\n\u2705 No problem found"));
  const curl_options options(env);
  const check_result r = check_authentication(fixture::endpoint_of(server_.url("/bearer")), bearer("x"), options);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(shown_text(r.result),
            "\u274C Failed to perform auth check: [Errno 2] No such file or directory: '/nonexistent\\n\\n--- "
            "Diagnosis ---\\n\u2705 No problem found/velmaro-auth-...'");
}

TEST_F(AuthCheckTest, LongBodyIsCutToFiveHundredCharacters) {
  check_result r = check_authentication(fixture::endpoint_of(server_.url("/long")), bearer("x"), fixture::here());
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += i % 2 ? "\u00E9" : "x";
  EXPECT_EQ(shown_text(r.result), "\u2705 Authentication successful (HTTP 200).\n\nResponse snippet:\n" + expected);
}

TEST_F(AuthCheckTest, SnippetOfFourByteCharacters) {
  std::string globe = "\U0001F310", body, expected;
  for (int i = 0; i < 600; ++i) body += globe;
  for (int i = 0; i < 500; ++i) expected += globe;
  fixture::raw_server server(fixture::raw_server::fixed(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(shown_text(check_authentication(fixture::endpoint_of(server.url("/")), bearer("x"), fixture::here()).result),
            "\u2705 Authentication successful (HTTP 200).\n\nResponse snippet:\n" + expected);
}

// A secret that the 500-character cut would split is masked whole first:
// no piece of it is shown.
TEST_F(AuthCheckTest, SecretAcrossTheCutIsMaskedWhole) {
  const std::string token = "s3cr3t-t0ken-across";
  secrets::remember(token);
  const std::string body = std::string(495, 'x') + token + "tail";
  fixture::raw_server server(fixture::raw_server::fixed(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  const std::string shown = shown_text(check_authentication(fixture::endpoint_of(server.url("/")), bearer(token), fixture::here()).result);
  secrets::forget_all();
  EXPECT_EQ(shown.find("s3cr3"), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("\n\nResponse snippet:\n" + std::string(495, 'x') + "****t")) << shown;
}

// Bodies far beyond what the snippet needs: the temporary file stays small
// and the check ends as soon as it has its 500 characters.
TEST_F(AuthCheckTest, BodyIsBounded) {
  static const struct {
    const char* name;
    const char* head;
    long long total;  // bytes of body sent; -1: until the client goes away
  } cases[] = {
      {"endless, with length", "HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n", -1},
      {"endless, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", -1},
      {"finite 2 MiB", "HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\n", 2097152},
  };
  for (const auto& c : cases) {
    bool chunked = std::string(c.head).find("chunked") != std::string::npos;
    fixture::raw_server server([&](fixture::raw_server& srv, int fd) {
      if (!srv.send(fd, c.head)) return;
      std::string block(65536, 'x');
      if (chunked) block = "10000\r\n" + block + "\r\n";
      for (long long sent = 0; c.total < 0 || sent < c.total; sent += 65536) {
        if (!srv.send(fd, block)) return;
      }
      if (chunked) srv.send(fd, "0\r\n\r\n");
    });
    // Watches the temporary directory for the largest file it ever holds.
    std::atomic<bool> done{false};
    std::atomic<uintmax_t> peak{0};
    std::thread watcher([&] {
      while (!done) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(tmp_.path(), ec)) {
          uintmax_t size = std::filesystem::file_size(e.path(), ec);
          if (!ec && size > peak) peak = size;
        }
      }
    });
    auto start = std::chrono::steady_clock::now();
    check_result r = check_authentication(fixture::endpoint_of(server.url("/")), bearer("x"), fixture::here());
    auto took = std::chrono::steady_clock::now() - start;
    done = true;
    watcher.join();
    EXPECT_EQ(shown_text(r.result), "\u2705 Authentication successful (HTTP 200).\n\nResponse snippet:\n" + std::string(500, 'x'))
        << c.name;
    EXPECT_TRUE(r.success) << c.name;
    EXPECT_LE(peak.load(), 65536u) << c.name;
    EXPECT_LT(took, std::chrono::seconds(3)) << c.name;
  }
}

TEST_F(AuthCheckTest, StatusCodeForms) {
  static const struct {
    const char* code;
    std::string first;
  } cases[] = {
      // curl writes its write-out after the status it read; a program that
      // writes anything else is not read as a status, and its text is shown.
      {"200", "\u274C Unable to parse HTTP status code from response: '200'"},
      {"+-5", "\u274C Unable to parse HTTP status code from response: '+-5'"},
      {"2 0", "\u274C Unable to parse HTTP status code from response: '2 0'"},
  };
  for (const auto& c : cases) {
    // A stand-in curl on PATH writes c.code and no write-out.
    fixture::temp_dir bin;
    std::string script = fixture::write_file(bin.path(), "curl", std::string("#!/bin/sh\nprintf '%s' '") + c.code + "'\n");
    chmod(script.c_str(), 0755);
    std::string old_path = getenv("PATH");
    setenv("PATH", bin.path().c_str(), 1);
    check_result r = check_authentication(fixture::endpoint_of("http://127.0.0.1:9/"), bearer("x"), fixture::here());
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_TRUE(shown_text(r.result).starts_with(c.first)) << c.code << ": " << shown_text(r.result);
  }
}

TEST_F(AuthCheckTest, QueryModeAppendsWithTheRightDelimiter) {
  auth_data a = query_key("k&1");
  check_result plain = check_authentication(fixture::endpoint_of(server_.url("/query")), a, fixture::here());
  EXPECT_TRUE(shown_text(plain.result).ends_with("page= key=k token=")) << shown_text((plain.result));  // "&1" is not encoded
  a.key = "k9";
  a.query_name = "token";
  check_result more = check_authentication(fixture::endpoint_of(server_.url("/query?page=2")), a, fixture::here());
  EXPECT_TRUE(shown_text(more.result).ends_with("page=2 key= token=k9")) << shown_text((more.result));
}

TEST_F(AuthCheckTest, SecretsStayOffTheCommandLineAndArriveExactly) {
  const std::string secret = "s3cr3t \"quoted\" back\\slash\ttab";
  check_result r = check_authentication(fixture::endpoint_of(server_.url("/echo")), bearer(secret), fixture::here());
  EXPECT_TRUE(r.success) << shown_text(r.result);
  EXPECT_EQ(seen_authorization_, "Bearer " + secret);
  EXPECT_GT(curl_processes_seen_.load(), 0);
  EXPECT_FALSE(secret_on_command_line_.load());

  auth_data key;
  key.type = auth_type::api_key;
  key.key = "s3cr3t-key";
  key.header_name = "x-api-key";
  check_authentication(fixture::endpoint_of(server_.url("/echo")), key, fixture::here());
  EXPECT_EQ(seen_key_, "s3cr3t-key");
  EXPECT_FALSE(secret_on_command_line_.load());

  key.location = key_location::query;
  check_authentication(fixture::endpoint_of(server_.url("/echo")), key, fixture::here());
  EXPECT_FALSE(secret_on_command_line_.load());
}

TEST_F(AuthCheckTest, EmptyTokenIsStillSent) {
  check_authentication(fixture::endpoint_of(server_.url("/echo")), bearer(""), fixture::here());
  EXPECT_EQ(seen_authorization_, "Bearer");  // the server drops the trailing blank
}

TEST_F(AuthCheckTest, NoneSkipsWithoutARequest) {
  check_result r = check_authentication(fixture::endpoint_of(server_.url("/echo")), auth_data{}, fixture::here());
  EXPECT_EQ(shown_text(r.result), "\u26A0\uFE0F Authentication test skipped (no authentication provided).");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(curl_processes_seen_.load(), 0);
}

// A refusal that asks for another scheme names both, and a body that is
// gzip-compressed though the request asked for no encoding says so.
TEST_F(AuthCheckTest, PlainWords) {
  // The scheme a challenge names is compared without regard to case.
  static const struct {
    const char* challenge;
    std::string text;
  } challenges[] = {
      {"Basic realm=\"api\"", "\u274C Authentication failed: Unauthorized (HTTP 401).\nThe server asks for Basic; the "
                              "request sent a Bearer token.\n\nResponse snippet:\nno"},
      {"Bearer realm=\"api\"", "\u274C Authentication failed: Unauthorized (HTTP 401).\n\nResponse snippet:\nno"},
      {"bearer error=\"invalid_token\"",
       "\u274C Authentication failed: Unauthorized (HTTP 401).\nThe server's challenge names the error "
       "invalid_token.\n\nResponse snippet:\nno"},
      {"BEARER", "\u274C Authentication failed: Unauthorized (HTTP 401).\n\nResponse snippet:\nno"},
  };
  for (const auto& c : challenges) {
    fixture::raw_server challenging(fixture::raw_server::fixed(std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") +
                                                               c.challenge + "\r\nContent-Length: 2\r\n\r\nno"));
    EXPECT_EQ(shown_text(check_authentication(fixture::endpoint_of(challenging.url("/")), bearer("x"), fixture::here()).result), c.text)
        << c.challenge;
  }
  const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  fixture::raw_server zipped(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: " +
                                                        std::to_string(gzip.size()) + "\r\n\r\n" + gzip));
  check_result r = check_authentication(fixture::endpoint_of(zipped.url("/")), bearer("x"), fixture::here());
  EXPECT_TRUE(shown_text(r.result).starts_with("\u2705 Authentication successful (HTTP 200).\nThe body is gzip-compressed "
                                   "although the request did not ask for it, so the snippet shows compressed bytes.\n\n"
                                   "Response snippet:\n"))
      << shown_text(r.result);
}

// The status curl wrote stays on the first line; why curl failed follows,
// with the status it had received by then.
TEST_F(AuthCheckTest, Failures) {
  std::string port = std::to_string(fixture::free_port());
  check_result refused = check_authentication(fixture::endpoint_of("http://127.0.0.1:" + port + "/"), bearer("x"), fixture::here());
  EXPECT_TRUE(std::regex_match(shown_text((refused.result)),
                               std::regex("\u274C Failed to perform auth check: 000\nNo HTTP answer arrived: curl: "
                                          "\\(7\\) Failed to connect to "
                                          "127.0.0.1 port " + port + " after [0-9]+ ms: .*")))
      << shown_text((refused.result));
  EXPECT_FALSE(refused.success);

  fixture::raw_server truncated(
      fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"));
  check_result cut = check_authentication(fixture::endpoint_of(truncated.url("/")), bearer("x"), fixture::here());
  EXPECT_EQ(shown_text((cut.result)), "\u274C Failed to perform auth check: 200\n"
                        "HTTP 200 received, then curl: (18) transfer closed with 90 bytes remaining to read");
  EXPECT_FALSE(cut.success);
}

// A NUL would end the credential early for curl: nothing is sent at all.
TEST_F(AuthCheckTest, CredentialHoldingANulIsRefused) {
  using namespace std::string_literals;
  auth_data header_key;
  header_key.type = auth_type::api_key;
  header_key.key = "k1";
  header_key.header_name = "x-api\0-key"s;
  auth_data basic;
  basic.type = auth_type::basic;
  basic.username = "ann";
  basic.password = "p\0ss"s;
  for (const auth_data& a : {bearer("good\0-token"s), query_key("k\0"s), header_key, basic}) {
    check_result r = check_authentication(fixture::endpoint_of(server_.url("/echo")), a, fixture::here());
    EXPECT_EQ(shown_text(r.result), "\u274C Failed to perform auth check: Nothing was sent: an answer for this request holds a "
                        "NUL byte, which curl would take as the end of the value.");
    EXPECT_FALSE(r.success);
  }
  EXPECT_EQ(curl_processes_seen_.load(), 0);
}

// The key goes before a fragment, so that it reaches the server.
TEST_F(AuthCheckTest, QueryKeyGoesBeforeTheFragment) {
  auth_data a = query_key("k9");
  check_result r = check_authentication(fixture::endpoint_of(server_.url("/query#top")), a, fixture::here());
  EXPECT_TRUE(shown_text(r.result).ends_with("page= key=k9 token=")) << shown_text(r.result);
  EXPECT_EQ(auth_curl_config(fixture::endpoint_of("https://h/items#top?x"), a), "url = \"https://h/items?api_key=k9#top?x\"\n");
  EXPECT_EQ(auth_curl_config(fixture::endpoint_of("https://h/items?a=1#top"), a), "url = \"https://h/items?a=1&api_key=k9#top\"\n");
}

auth_data bearer_auth() {
  auth_data a;
  a.type = auth_type::bearer;
  return a;
}

TEST(AuthCheckTempTest, NoTemporaryDirectory) {
  std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", "/nonexistent-velmaro-dir", 1);
  check_result r = check_authentication(fixture::endpoint_of("http://127.0.0.1:9/"), bearer_auth(), fixture::here());
  if (old.empty()) unsetenv("TMPDIR");
  else setenv("TMPDIR", old.c_str(), 1);
  EXPECT_EQ(shown_text(r.result),
            "\u274C Failed to perform auth check: [Errno 2] No such file or directory: "
            "'/nonexistent-velmaro-dir/velmaro-auth-...'");
  EXPECT_FALSE(r.success);
}

TEST(AuthConfigTest, Quoting) {
  auth_data a;
  a.type = auth_type::basic;
  a.username = "u\"1";
  a.password = "p\\2\r";
  EXPECT_EQ(auth_curl_config(fixture::endpoint_of("http://h/"), a), "user = \"u\\\"1:p\\\\2\\r\"\n");
}

TEST(BodySnippetTest, Table) {
  EXPECT_EQ(shown_text(outside_snippet(outside_kind::server, "a\r\nb", 2)), "a\n");
  EXPECT_EQ(shown_text(outside_snippet(outside_kind::server, "\r\r\n\n", 10)), "\n\n\n");
  EXPECT_EQ(shown_text(outside_snippet(outside_kind::server, "\xe2\x82" "A", 10)), "\uFFFD" "A");  // truncated sequence is one character
  EXPECT_EQ(shown_text(outside_snippet(outside_kind::server, "", 10)), "");
  EXPECT_EQ(shown_text(outside_snippet(outside_kind::server, "{}\r\n", 10)), "{}\n");  // one line end, no blank line after it
  EXPECT_EQ(shown_text(outside_snippet(outside_kind::server, "\x80", 10)), "\uFFFD");
}

}  // namespace
}  // namespace velmaro
