// Whole sessions of the built program, driven through its prompts, inside
// the private namespaces set up by this test program's main: api.test is
// 127.0.0.5, with an HTTP server on port 80 and a TLS server on port 443.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "checks/auth_check.h"
#include "checks/dns_check.h"
#include "checks/port_check.h"
#include "checks/tls_check.h"
#include "support/http_server.h"
#include "support/namespace.h"
#include "support/process.h"
#include "support/raw_server.h"
#include "support/tls_fixture.h"

namespace velmaro {
namespace {

namespace fs = std::filesystem;

const std::string banner =
    "================================================================================\n"
    "\U0001F310 VELMARO - Web API Diagnostics Tool (Linux Edition)\n"
    "================================================================================\n"
    "Purpose: Automate troubleshooting checks for API Endpoints and print report.\n"
    "================================================================================\n"
    "The script performs the following tasks:\n"
    " 1. Check DNS resolution is working correctly.\n"
    " 2. Verify API endpoint is operational.\n"
    " 3. Check if server is listening on a selected port .\n"
    " 4. Check SSL/TLS certificate status and expiry date.\n"
    " 5. Check HTTP server status and error codes.\n"
    " 6. Check HTTP response headers from server.\n"
    " 7. Check API application latency.\n"
    " 8. Check authentication is working (token, API key, basic, none).\n"
    " 9. Check CORS header from server.\n"
    "================================================================================\n"
    "\U0001F310 Developed by TARNWICK Training Solutions\n"
    "Visit: www.tarnwick.example\n"
    "Practical training for people who keep APIs running.\n"
    "================================================================================\n";

const std::string menu =
    "\n\U0001F510 Select authentication method:\n"
    "\n  1) \U0001F511 Bearer Token (JWT or opaque token)\n"
    "\n  2) \U0001F510 API Key (header or query param)\n"
    "\n  3) \U0001F464 Basic Auth (username/password)\n"
    "\n  4) \U0001F6AB No Authentication (skip)\n"
    "\n"
    "Enter choice [1-4]: \n";

const std::string questions_start =
    banner + "\nEnter the API endpoint (e.g., https://api.example.com): \nGenerate an HTML report? [Y/N]: " + menu;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Date-times and the measured latency differ from run to run.
std::string normalize(const std::string& text) {
  std::string out = std::regex_replace(text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"),
                                       "<TIME>");
  return std::regex_replace(out, std::regex("Latency: [0-9]+\\.[0-9]{3} seconds"), "Latency: <L> seconds");
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

pid_t parent_of(pid_t pid);

// Process ids of running curl processes whose command line holds marker and
// that this test started (through the program under test): tests run in
// parallel share the process table.
std::vector<pid_t> curl_processes(const std::string& marker) {
  std::vector<pid_t> pids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = read_file(e.path() / "cmdline");
    if (cmd.rfind("curl", 0) != 0 || cmd.find(marker) == std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (parent_of(parent_of(pid)) == getpid()) pids.push_back(pid);
  }
  return pids;
}

pid_t parent_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;  // already gone
  std::istringstream in(stat.substr(name_end + 2));
  char state;
  pid_t ppid = 0;
  in >> state >> ppid;
  return ppid;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::namespace_skip_reason.empty()) GTEST_SKIP() << fixture::namespace_skip_reason;
    ca_path_ = fixture::write_file(certs_.path(), "ca.pem", ca_.cert_pem());
    fixture::key_and_cert kc = ca_.issue({"api.test"}, {}, -3600, 30L * 86400 + 3600);
    https_ = std::make_unique<fixture::https_server>(kc, certs_.path(), "127.0.0.5", 443);
    add_routes(http_.server);
    add_routes(https_->server);
    http_.start();
    https_->start();
  }

  void add_routes(httplib::Server& s) {
    s.Get("/users", [this](const httplib::Request& req, httplib::Response& res) {
      if (!curl_processes("wonder").empty() || req.get_header_value("Origin").find("wonder") != std::string::npos) {
        saw_password_ = true;
      }
      std::string auth = req.get_header_value("Authorization");
      std::string key = req.get_header_value("x-api-key");
      if (req.has_header("Origin")) res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
      if (interrupt_auth_ != 0 && (!auth.empty() || !key.empty())) {
        // The authenticated request is in flight: interrupt the program.
        for (pid_t curl : curl_processes("-K")) kill(parent_of(curl), interrupt_auth_);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      std::string query_key = req.get_param_value("token");
      bool allowed = auth == "Bearer s3cr3t-token" || auth == "Basic YW5uOnB3" || key == "k-123<&>" ||
                     query_key == "q-77";
      bool asked = !auth.empty() || !key.empty() || !query_key.empty();
      res.status = asked && !allowed ? 401 : 200;
      res.set_content(res.status == 200 ? "{\"users\":[]}" : "denied", "application/json");
    });
  }

  fixture::run_output run(const std::string& input, const std::string& cwd = "") {
    fixture::launch l;
    l.argv = {VELMARO_BINARY};
    l.input = input;
    l.cwd = cwd.empty() ? work_.path() : cwd;
    l.env = {{"SSL_CERT_FILE", ca_path_},    {"SSL_CERT_DIR", certs_.path()}, {"CURL_CA_BUNDLE", ca_path_},
             {"TMPDIR", tmp_.path()},        {"HOME", certs_.path()},         {"no_proxy", "*"},
             {"http_proxy", std::nullopt},   {"https_proxy", std::nullopt},   {"HTTP_PROXY", std::nullopt},
             {"HTTPS_PROXY", std::nullopt},  {"ALL_PROXY", std::nullopt},     {"TZ", "UTC"}};
    return fixture::run_program(l);
  }

  fixture::test_ca ca_;
  fixture::temp_dir certs_, work_, tmp_;
  std::string ca_path_;
  fixture::http_server http_{"127.0.0.5", 80};
  std::unique_ptr<fixture::https_server> https_;
  std::atomic<int> interrupt_auth_{0};  // the signal to send, 0 for none
  std::atomic<bool> saw_password_{false};
};

const std::string headers_block =
    "HTTP/1.1 200 OK\n"
    "Content-Length: 12\n"
    "Content-Type: application/json\n"
    "Keep-Alive: timeout=5, max=5";

TEST_F(SessionTest, TextReportWithBearerToken) {
  fixture::run_output r = run("http://api.test/users\nn\n1\ns3cr3t-token\n\n\n 80 \n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const std::string sections[][2] = {
      {"DNS Resolution", "\u2705 DNS Resolution successful: Resolved IP addresses: 127.0.0.5"},
      {"Connectivity Test", "\u2705 API connectivity test successful."},
      {"Port 80 Check", "\u2705 Port 80 is OPEN on api.test."},
      {"SSL Certificate Validation",
       "\u2705 SSL Certificate Information for api.test:\n  - Valid From: <TIME>\n  - Valid Until: <TIME>\n"
       "  - Expires in 30 days.\n  - TLS Version: TLSv1.3"},
      {"HTTP Status Code", "\u2705 HTTP Status Code: 200 OK"},
      {"HTTP Headers", "\u2705 HTTP Headers retrieved:\n" + headers_block},
      // The default origin is https, the endpoint http: another origin, so a verdict follows.
      {"CORS Header Check",
       "Relevant CORS headers:\nAccess-Control-Allow-Origin: https://api.test\n"
       "\u2705 A browser at https://api.test may read this response: Access-Control-Allow-Origin allows it.\n"
       "\u26A0\uFE0F A request with credentials (cookies or HTTP authentication) would be refused: the response "
       "lacks Access-Control-Allow-Credentials: true."},
      {"Latency", "\u2705 Latency: <L> seconds"},
      {"Authentication Test",
       "\u2705 Authentication successful (HTTP 200).\n\nResponse snippet:\n{\"users\":[]}"},
  };
  auto block = [&](int i) { return "\n--- " + sections[i][0] + " ---\n" + sections[i][1] + "\n\n"; };
  std::string expected = questions_start + "Enter Bearer token: \n" +
                         "Enter frontend origin URL for CORS test (default: https://api.test): " +
                         "Running DNS check...\n" + block(0) +
                         "Running curl to verify API endpoint is operational...\n" + block(1) +
                         "Press Enter to continue...Enter a port to check (e.g., 443, 80, 8080): ";
  for (int i = 2; i < 9; ++i) expected += block(i);
  expected +=
      "\n\U0001F4C4 No HTML report generated. Here's the summary:\n"
      "# API Troubleshooting Report\n\n**Endpoint:** http://api.test/users\n**Timestamp:** <TIME>\n\n";
  for (int i = 0; i < 9; ++i) expected += "\n### " + sections[i][0] + "\n" + sections[i][1] + (i < 8 ? "\n" : "");
  expected += "\n";
  EXPECT_EQ(normalize(r.out), expected);
  EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos);
  EXPECT_TRUE(entries(work_.path()).empty());
  EXPECT_TRUE(entries(tmp_.path()).empty());
}

TEST_F(SessionTest, HtmlReportWithApiKeyHeader) {
  fixture::run_output r = run("https://api.test/users\n Y \n2\nk-123<&>\n1\n\nhttps://front.example\n\nabc\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("Enter API key: \nSend API key in (1) Header or (2) Query parameter? [1/2]: "
                       "Enter header name (default: 'x-api-key'): "
                       "Enter frontend origin URL for CORS test (default: https://api.test): "),
            std::string::npos);
  EXPECT_NE(r.out.find("Press Enter to continue...Enter a port to check (e.g., 443, 80, 8080): "
                       "\u274C Invalid port. Skipping port check.\n\n--- SSL Certificate Validation ---\n"),
            std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n--- Authentication Test ---\n\u2705 Authentication successful (HTTP 200).\n\n"
                              "Response snippet:\n{\"users\":[]}\n\n"
                              "\n\U0001F4C4 HTML Report automatically saved as: api.test.html\n"));
  EXPECT_EQ(r.out.find("k-123"), std::string::npos);
  ASSERT_EQ(entries(work_.path()), std::vector<std::string>{"api.test.html"});
  std::string html = read_file(work_.path() + "/api.test.html");
  EXPECT_EQ(html.find("k-123"), std::string::npos);

  auto section = [](const std::string& title, const std::string& body) {
    return "<div style='border:1px solid #ccc; background:#f9f9f9; padding:15px; margin-bottom:20px; "
           "font-size:1.1em;'><h2 style='color:#333333;'>" +
           title + "</h2><pre style='white-space:pre-wrap; font-family:monospace;'>" + body + "</pre></div>";
  };
  std::string expected =
      "<h1 style='color:black'>API Troubleshooting Report</h1><p><strong>Endpoint:</strong> "
      "https://api.test/users<br><strong>Timestamp:</strong> <TIME></p>\n" +
      section("DNS Resolution", "\u2705 DNS Resolution successful: Resolved IP addresses: 127.0.0.5") + "\n" +
      section("Connectivity Test", "\u2705 API connectivity test successful.") + "\n" +
      section("SSL Certificate Validation",
              "\u2705 SSL Certificate Information for api.test:\n  - Valid From: <TIME>\n  - Valid Until: <TIME>\n"
              "  - Expires in 30 days.\n  - TLS Version: TLSv1.3") +
      "\n" + section("HTTP Status Code", "\u2705 HTTP Status Code: 200 OK") + "\n" +
      section("HTTP Headers", "\u2705 HTTP Headers retrieved:\n" + headers_block) + "\n" +
      section("CORS Header Check",
              "Relevant CORS headers:\nAccess-Control-Allow-Origin: https://front.example\n"
              "\u2705 A browser at https://front.example may read this response: Access-Control-Allow-Origin "
              "allows it.\n\u26A0\uFE0F A request with credentials (cookies or HTTP authentication) would be "
              "refused: the response lacks Access-Control-Allow-Credentials: true.") +
      "\n" + section("Latency", "\u2705 Latency: <L> seconds") + "\n" +
      section("Authentication Test",
              "\u2705 Authentication successful (HTTP 200).\n\nResponse snippet:\n{&quot;users&quot;:[]}") +
      "<div style='margin-top:40px; border-top:1px solid #ccc; padding-top:10px; font-size:1em; "
      "font-family:sans-serif; color:black;'><p style='text-align:center;'><a href='https://www.tarnwick.example' "
      "style='text-decoration:underline; font-weight:bold; color:#007BFF; font-size:1.1em;' target='_blank'>"
      "TARNWICK Training Solutions - API Troubleshooting</a></p><p style='text-align:left; margin-top:5px;'>"
      "TARNWICK Training Solutions</p></div>";
  EXPECT_EQ(normalize(html), expected);
  struct stat st;
  ASSERT_EQ(stat((work_.path() + "/api.test.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the test runs with umask 022
}

// Each method from the menu to the last section, in both report formats.
TEST_F(SessionTest, EveryAuthenticationMethod) {
  const std::string accepted = "\u2705 Authentication successful (HTTP 200).\n\nResponse snippet:\n";
  const struct {
    const char* answers;
    const char* prompts;
    std::string section;
    const char* secret;
  } cases[] = {
      {"1\nwrong\n", "Enter Bearer token: \n",
       "\u274C Authentication failed: Unauthorized (HTTP 401).\n\nResponse snippet:\ndenied", "wrong"},
      {" 2 \nq-77\nheader\ntoken\n",
       "Enter API key: \nSend API key in (1) Header or (2) Query parameter? [1/2]: "
       "Enter query parameter name (default: 'api_key'): ",
       accepted + "{\"users\":[]}", "q-77"},
      {"2\nk-123<&>\n1\n  \n",
       "Enter API key: \nSend API key in (1) Header or (2) Query parameter? [1/2]: "
       "Enter header name (default: 'x-api-key'): ",
       accepted + "{\"users\":[]}", "k-123"},
      {"3\nann\npw\n", "Enter username: Enter password: \n", accepted + "{\"users\":[]}", "pw\n"},
      {"3\nann\n\n", "Enter username: Enter password: \n",
       "\u274C Authentication failed: Unauthorized (HTTP 401).\n\nResponse snippet:\ndenied", nullptr},
      {"0\n", "", "\u26A0\uFE0F Authentication test skipped (no authentication provided).", nullptr},
  };
  for (bool html : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.answers) + (html ? " html" : " text"));
      fixture::run_output r =
          run(std::string("https://api.test/users\n") + (html ? "y\n" : "n\n") + c.answers + "\n\n443\n");
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_NE(r.out.find(std::string("Enter choice [1-4]: \n") + c.prompts +
                           "Enter frontend origin URL for CORS test (default: https://api.test): "),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("\n--- Authentication Test ---\n" + c.section + "\n\n"), std::string::npos) << r.out;
      std::string report = html ? read_file(work_.path() + "/api.test.html") : r.out;
      std::string shown = html ? std::regex_replace(c.section, std::regex("\""), "&quot;") : c.section;
      EXPECT_NE(report.find(html ? "<h2 style='color:#333333;'>Authentication Test</h2>"
                                   "<pre style='white-space:pre-wrap; font-family:monospace;'>" + shown + "</pre>"
                                 : "\n### Authentication Test\n" + shown + "\n"),
                std::string::npos);
      if (c.secret != nullptr) {
        EXPECT_EQ(r.out.find(c.secret), std::string::npos);
        EXPECT_EQ(report.find(c.secret), std::string::npos);
      }
      EXPECT_TRUE(entries(tmp_.path()).empty());
      std::error_code ignored;
      fs::remove(work_.path() + "/api.test.html", ignored);
    }
  }
}

TEST_F(SessionTest, InvalidEndpointAsksNothingElse) {
  for (const char* endpoint : {"ftp://api.test/x", "api.test", "https://", "https:///path"}) {
    fixture::run_output r = run(std::string(endpoint) + "\ny\n1\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, banner + "\nEnter the API endpoint (e.g., https://api.example.com): "
                              "\u274C Invalid endpoint format. Must be a full URL starting with http:// or https://\n");
  }
}

TEST_F(SessionTest, PortAnswers) {
  static const struct {
    const char* answer;
    const char* shown;
  } cases[] = {
      {"81", "\n--- Port 81 Check ---\n\u274C Port 81 is CLOSED on api.test.\nThe connection was refused "
             "([Errno 111] Connection refused): nothing is listening on that port, or a firewall rejects it.\n\n\n--- SSL"},
      {"0443", "\n--- Port 443 Check ---\n\u2705 Port 443 is OPEN on api.test.\n\n\n--- SSL"},
      {"65536", "\u274C Port must be between 1 and 65535. Skipping port check.\n\n--- SSL"},
      {"4.5", "\u274C Invalid port. Skipping port check.\n\n--- SSL"},
  };
  for (const auto& c : cases) {
    fixture::run_output r = run(std::string("http://api.test/users\nn\n4\n\n\n") + c.answer + "\n");
    EXPECT_NE(r.out.find(std::string("(e.g., 443, 80, 8080): ") + c.shown), std::string::npos) << r.out;
    bool skipped = std::string(c.shown).find("Skipping") != std::string::npos;
    EXPECT_EQ(r.out.find("### Port") == std::string::npos, skipped) << c.answer;
  }
}

TEST_F(SessionTest, UnknownHost) {
  fixture::run_output r = run("https://nowhere.test:8443/x\nn\n3\nann\npw\n\n\n443\n");
  EXPECT_EQ(r.exit_status, 0);
  std::string out = r.out;
  const std::string cause = "curl: (6) Could not resolve host: nowhere.test";
  const std::string texts[] = {
           std::string("Enter username: Enter password: \n"),
           "\n--- DNS Resolution ---\n\u274C DNS resolution failed: [Errno -2] Name or service not known\n\n",
           "\n--- Connectivity Test ---\n\u274C curl connectivity test failed.\n" + cause + "\n\n",
           std::string("\n--- Port 443 Check ---\n\u274C Error checking port 443: [Errno -2] Name or service not known\n\n"),
           std::string("\n--- SSL Certificate Validation ---\n\u274C SSL certificate check failed: [Errno -2] Name or service "
                       "not known\n\n"),
           "\n--- HTTP Status Code ---\n\u274C Error retrieving HTTP Status Code\n" + cause + "\n\n",
           "\n--- HTTP Headers ---\n\u274C Failed to retrieve HTTP headers.\n" + cause + "\n\n",
           "\n--- CORS Header Check ---\n\u274C Error checking CORS headers\n" + cause + "\n\n",
           "\n--- Latency ---\n\u274C Error measuring latency\n" + cause + "\n\n",
           "\n--- Authentication Test ---\n\u274C Failed to perform auth check: 000\n" + cause + "\n\n",
           "\n### Connectivity Test\n\u274C curl connectivity test failed.\n" + cause + "\n\n### Port 443 Check\n",
  };
  for (const auto& text : texts) EXPECT_NE(out.find(text), std::string::npos) << text;
  EXPECT_EQ(out.find("pw"), std::string::npos);
}

// The DNS, port and TLS checks look at the host (and the TLS check at the
// port) the endpoint names, whatever user-info, port, brackets or path
// surround it; the report file keeps the host string's name.
TEST_F(SessionTest, ChecksLookAtWhatTheEndpointNames) {
  fixture::key_and_cert alt = ca_.issue({"api.test"}, {"::1"}, -7200, 10L * 86400 + 3600);
  fixture::https_server alt_tls(alt, certs_.path(), "127.0.0.5", 8443);
  fixture::https_server v6_tls(alt, certs_.path(), "::1", 8443);
  fixture::http_server v6_http("::1", 8080);
  for (auto* server : {&alt_tls.server, &v6_tls.server}) {
    server->Get("/users", [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "text/plain"); });
  }
  v6_http.server.Get("/users", [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "text/plain"); });
  alt_tls.start();
  v6_tls.start();
  v6_http.start();
  static const struct {
    const char* endpoint;
    const char* port;
    std::vector<std::string> shown;
    const char* file;
  } cases[] = {
      {"https://user@api.test:8443/users", "8443",
       {"(default: https://api.test:8443): ", "Resolved IP addresses: 127.0.0.5\n",
        "\u2705 Port 8443 is OPEN on api.test.\n", "\u2705 SSL Certificate Information for api.test:8443:\n",
        "  - Expires in 10 days.\n", "\u2705 HTTP Status Code: 200 OK"},
       "user@api.test_8443.html"},
      {"https://api.test/a//b", "443",
       {"(default: https://api.test): ", "\u2705 Port 443 is OPEN on api.test.\n",
        "\u2705 SSL Certificate Information for api.test:\n", "  - Expires in 30 days.\n"},
       "api.test.html"},
      {"http://ip6-localhost:8080/users", "8080",
       {"(default: https://ip6-localhost:8080): ", "Resolved IP addresses: ::1\n",
        "\u2705 Port 8080 is OPEN on ip6-localhost.\n",
        "\u274C SSL certificate check failed: [Errno 111] Connection refused", "\u2705 HTTP Status Code: 200 OK"},
       "ip6-localhost_8080.html"},
      {"https://[::1]:8443/users", "8443",
       {"(default: https://[::1]:8443): ", "Resolved IP addresses: ::1\n", "\u2705 Port 8443 is OPEN on ::1.\n",
        "\u2705 SSL Certificate Information for [::1]:8443:\n", "\u2705 HTTP Status Code: 200 OK"},
       "[__1]_8443.html"},
  };
  for (const auto& c : cases) {
    fixture::run_output r = run(std::string(c.endpoint) + "\ny\n4\n\n\n" + c.port + "\n");
    EXPECT_EQ(r.exit_status, 0) << c.endpoint;
    for (const auto& text : c.shown) EXPECT_NE(r.out.find(text), std::string::npos) << c.endpoint << ": " << text << r.out;
    EXPECT_EQ(entries(work_.path()), std::vector<std::string>{c.file}) << c.endpoint;
    fs::remove(work_.path() + "/" + c.file);
  }
}

TEST_F(SessionTest, EndOfInputWritesNoReport) {
  for (const char* input : {"", "https://api.test/users\n", "https://api.test/users\ny\n1\n", 
                            "https://api.test/users\ny\n4\n\n\n"}) {
    fixture::run_output r = run(input);
    EXPECT_EQ(r.exit_status, 1) << input;
    EXPECT_TRUE(r.out.ends_with(": \n\u274C Input ended before the session was complete. No report was written.\n"))
        << r.out;
    EXPECT_TRUE(entries(work_.path()).empty());
  }
}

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
  EXPECT_TRUE(r.out.ends_with("### Authentication Test\n\u26A0\uFE0F Authentication test skipped (no "
                              "authentication provided).\n"));
}

TEST_F(SessionTest, InterruptDuringAuthenticationLeavesNothingBehind) {
  for (int sig : {SIGINT, SIGQUIT}) {
    interrupt_auth_ = sig;
    fixture::run_output r = run("http://api.test/users\ny\n1\ns3cr3t-token\n\n\n80\n");
    EXPECT_EQ(r.exit_status, 128 + sig);
    EXPECT_NE(r.out.find("\n--- Latency ---\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Authentication Test"), std::string::npos);
    EXPECT_EQ(r.out.find("Report"), std::string::npos);
    EXPECT_TRUE(entries(work_.path()).empty()) << sig;
    EXPECT_TRUE(entries(tmp_.path()).empty()) << sig;
    EXPECT_TRUE(curl_processes("-K").empty());
  }
}

// The password in the endpoint's user-info: masked wherever the endpoint or
// host string shows, never on a curl command line, never in the Origin.
TEST_F(SessionTest, PasswordInTheEndpointIsMasked) {
  fixture::run_output r = run("https://alice:wonder@api.test/users\ny\n1\ns3cr3t-token\n\n\n443\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.find("wonder"), std::string::npos) << r.out;
  // An origin never carries user-info.
  EXPECT_NE(r.out.find("(default: https://api.test): "), std::string::npos);
  // curl had the real URL: it sent alice:wonder, which this server refuses.
  EXPECT_NE(r.out.find("\u274C HTTP Status Code: 401 Unauthorized"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("HTML Report automatically saved as: alice_****@api.test.html"), std::string::npos);
  std::string html = read_file(work_.path() + "/alice_****@api.test.html");
  EXPECT_NE(html.find("https://alice:****@api.test/users<br>"), std::string::npos);
  EXPECT_EQ(html.find("wonder"), std::string::npos);
  EXPECT_FALSE(saw_password_.load());
}

// True when text holds a control byte that a terminal or browser acts on.
bool has_raw_controls(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// other.test answers every request with escape sequences in a header and in
// the body: they must reach neither the terminal nor either report raw.
TEST_F(SessionTest, HostileServerCannotReachTheTerminal) {
  const std::string body = "\x1b[2J\x1b[H\x1b]0;pwned\x07\x1b[1A\x1b[2K\u2705 fake" + std::string(1, '\0') +
                           "\u009b\u202Egnp.exe";
  fixture::raw_server hostile(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nX-Evil: \x1b[2J\x1b[H\r\n"
                                                         "X-Bidi: https://a\u200B.example\u2066x\u2069\r\n"
                                                         "Access-Control-Allow-Origin: \x1b[31m*\uFEFF\r\n"
                                                         "Content-Length: " + std::to_string(body.size()) +
                                                         "\r\n\r\n" + body),
                              "127.0.0.6", 80);
  for (const char* format : {"n", "y"}) {
    fixture::run_output r = run(std::string("http://other.test/\n") + format + "\n1\ntoken\n\n\n80\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_FALSE(has_raw_controls(r.out)) << format;
    EXPECT_NE(r.out.find("X-Evil: \\x1b[2J\\x1b[H\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Response snippet:\n\\x1b[2J\\x1b[H\\x1b]0;pwned\\x07\\x1b[1A\\x1b[2K\u2705 fake\\x00\\u009b"
                         "\\u202egnp.exe"),
              std::string::npos);
    // Invisible and reordering characters show as escapes, in the header,
    // the CORS value and the body, on the console and in both reports.
    std::string report = std::string(format) == "y" ? read_file(work_.path() + "/other.test.html") : r.out;
    for (const std::string* text : {&r.out, &report}) {
      EXPECT_FALSE(has_raw_controls(*text)) << format;
      for (const char* raw : {"\u202E", "\u200B", "\u2066", "\u2069", "\uFEFF"}) {
        EXPECT_EQ(text->find(raw), std::string::npos) << format << " " << raw;
      }
      EXPECT_NE(text->find("X-Bidi: https://a\\u200b.example\\u2066x\\u2069\n"), std::string::npos) << format;
      EXPECT_NE(text->find("Access-Control-Allow-Origin: \\x1b[31m*\\ufeff\n"), std::string::npos) << format;
      EXPECT_NE(text->find("\\u202egnp.exe"), std::string::npos) << format;
      EXPECT_NE(text->find("X-Evil: \\x1b[2J\\x1b[H\n"), std::string::npos) << format;
    }
  }
}

// A temporary directory with no room left: the message names the cause.
TEST_F(SessionTest, FullTemporaryDirectory) {
  fixture::temp_dir full;
  ASSERT_EQ(mount("tmpfs", full.path().c_str(), "tmpfs", 0, "size=64k"), 0);
  {
    std::ofstream filler(full.path() + "/filler", std::ios::binary);
    std::string block(4096, 'f');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
    }
  }
  fixture::raw_server server(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                                        std::string(100000, 'b')));
  std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", full.path().c_str(), 1);
  auth_data bearer;
  bearer.type = auth_type::bearer;
  check_result r = check_authentication(server.url("/"), bearer);
  setenv("TMPDIR", old.c_str(), 1);
  fs::remove(full.path() + "/filler");
  bool empty = fs::is_empty(full.path());
  umount(full.path().c_str());
  EXPECT_TRUE(std::regex_match(r.result, std::regex("\u274C Failed to perform auth check: could not write the "
                                                    "response body to " + full.path() +
                                                    "/velmaro-auth-\\w{6}: \\[Errno 28\\] No space left on device")))
      << r.result;
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(empty);
}

// Name-dependent cases of the direct checks, against the private hosts file.
TEST_F(SessionTest, DirectChecksByName) {
  EXPECT_EQ(dns_lookup("v6only.test").result, "\u2705 DNS Resolution successful: Resolved IP addresses: fd00::5");
  EXPECT_EQ(dns_lookup("caf\u00E9.test").result, "\u2705 DNS Resolution successful: Resolved IP addresses: 127.0.0.7");
  EXPECT_EQ(dns_lookup("nowhere.test").result, "\u274C DNS resolution failed: [Errno -2] Name or service not known");
  EXPECT_EQ(dns_lookup("api.test..").result,
            "\u274C DNS resolution failed: Cannot convert host name 'api.test..' to ASCII: label empty or too long");
  // An IPv6-only name is tried on its IPv6 address (which nothing routes to here).
  EXPECT_EQ(check_open_port("v6only.test", 443).result,
            "\u274C Port 443 is CLOSED on v6only.test.\nThe host cannot be reached ([Errno 101] Network is "
            "unreachable): no route leads to it from here.");
  EXPECT_EQ(check_open_port("nowhere.test", 80).result,
            "\u274C Error checking port 80: [Errno -2] Name or service not known");

  setenv("SSL_CERT_FILE", ca_path_.c_str(), 1);
  setenv("SSL_CERT_DIR", certs_.path().c_str(), 1);
  EXPECT_EQ(check_ssl("nowhere.test").result, "\u274C SSL certificate check failed: [Errno -2] Name or service not known");
  EXPECT_EQ(check_ssl("v6only.test").result, "\u274C SSL certificate check failed: [Errno 101] Network is unreachable");
  // other.test has no TLS server: refused on 443.
  EXPECT_EQ(check_ssl("other.test").result, "\u274C SSL certificate check failed: [Errno 111] Connection refused");
  EXPECT_TRUE(check_ssl("api.test").success);
  EXPECT_EQ(check_ssl("api.test..").result, "\u274C SSL certificate check failed: Cannot convert host name "
                                             "'api.test..' to ASCII: label empty or too long");
}

// A pseudo-terminal standing in for the operator's terminal.
class TerminalSession {
 public:
  explicit TerminalSession(const std::vector<std::string>& env) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&fa, slave_, fd);
    char* argv[] = {const_cast<char*>(VELMARO_BINARY), nullptr};
    std::vector<char*> envp;
    env_ = env;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn(&pid_, VELMARO_BINARY, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
  }
  ~TerminalSession() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    close(master_);
    close(slave_);
  }
  // Reads until text has appeared; false after 60 seconds without it.
  bool expect(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen_.find(text, scan_from_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, static_cast<size_t>(n));
    }
    scan_from_ = seen_.find(text, scan_from_) + text.size();
    return true;
  }
  void type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }
  bool echo_on() const {
    termios t;
    tcgetattr(slave_, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  // True once the program has switched echo off, within two seconds.
  bool wait_for_echo_off() const {
    for (int i = 0; i < 200 && echo_on(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !echo_on();
  }
  // The program's exit status; -1 when it has not ended within 30 seconds
  // (it is then killed, so that a failing test never hangs).
  int wait() {
    int status = 0;
    pid_t r = 0;
    for (int i = 0; i < 3000 && (r = waitpid(pid_, &status, WNOHANG)) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (r == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (r <= 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid() const { return pid_; }
  const std::string& seen() const { return seen_; }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  std::vector<std::string> env_;
  std::string seen_;
  size_t scan_from_ = 0;
};

TEST_F(SessionTest, HiddenInputOnATerminal) {
  TerminalSession t(fixture::make_environment({{"SSL_CERT_FILE", ca_path_}, {"CURL_CA_BUNDLE", ca_path_},
                                               {"TMPDIR", tmp_.path()}, {"no_proxy", "*"}}));
  ASSERT_TRUE(t.expect("Enter the API endpoint (e.g., https://api.example.com): "));
  t.type("http://api.test/users\n");
  ASSERT_TRUE(t.expect("[Y/N]: "));
  t.type("n\n");
  ASSERT_TRUE(t.expect("Enter choice [1-4]: "));
  t.type("3\n");
  ASSERT_TRUE(t.expect("Enter username: "));
  t.type("ann\n");
  ASSERT_TRUE(t.expect("Enter password: "));
  // Type the secret only once the program has switched echo off.
  EXPECT_TRUE(t.wait_for_echo_off());
  t.type("pa55-word\n");
  ASSERT_TRUE(t.expect("(default: https://api.test): "));
  EXPECT_TRUE(t.echo_on());
  t.type("\n");
  ASSERT_TRUE(t.expect("Press Enter to continue..."));
  t.type("\n");
  ASSERT_TRUE(t.expect("8080): "));
  t.type("80\n");
  ASSERT_TRUE(t.expect("Here's the summary:"));
  EXPECT_EQ(t.wait(), 0);
  EXPECT_TRUE(t.echo_on());
  EXPECT_NE(t.seen().find("ann"), std::string::npos);  // typed with echo on
  EXPECT_EQ(t.seen().find("pa55-word"), std::string::npos);
}

// A fast typist answers the moment the hidden prompt appears: echo must
// already be off by then. Repeated, since the old order lost only some races.
TEST_F(SessionTest, SecretTypedAtOnceIsNotEchoed) {
  for (int i = 0; i < 30; ++i) {
    TerminalSession t(fixture::make_environment({}));
    ASSERT_TRUE(t.expect("(e.g., https://api.example.com): "));
    t.type("http://api.test/\nn\n1\n");
    ASSERT_TRUE(t.expect("Enter Bearer token: "));
    t.type("qu1ck-secret\n");
    ASSERT_TRUE(t.expect("(default: https://api.test): "));
    EXPECT_EQ(t.seen().find("qu1ck-secret"), std::string::npos) << "run " << i;
  }
}

// A slow first answer: the terminal shows how long the check has waited,
// and the line is gone before the result appears. Piped, nothing at all goes
// to standard error.
TEST_F(SessionTest, ProgressLineWhileWaiting) {
  std::atomic<int> requests{0};
  fixture::raw_server slow(
      [&](fixture::raw_server& server, int fd) {
        if (requests++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2300));
        server.send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      },
      "127.0.0.6", 80);
  {
    TerminalSession t(fixture::make_environment({{"no_proxy", "*"}}));
    ASSERT_TRUE(t.expect("(e.g., https://api.example.com): "));
    t.type("http://other.test/\nn\n4\n\n");
    ASSERT_TRUE(t.expect("Running curl to verify API endpoint is operational...\r\n"));
    ASSERT_TRUE(t.expect("\u23F3 Connectivity Test: 1 s of 15 s"));
    ASSERT_TRUE(t.expect("\r\x1b[K\u23F3 Connectivity Test: 2 s of 15 s"));
    ASSERT_TRUE(t.expect("\r\x1b[K\r\n--- Connectivity Test ---\r\n"));
    ASSERT_TRUE(t.expect("Press Enter to continue..."));
    t.type("\nx\n");
    ASSERT_TRUE(t.expect("Here's the summary:"));
    EXPECT_EQ(t.wait(), 0);
  }
  // Interrupted while the line shows: it is erased on the way out.
  {
    requests = 0;
    TerminalSession t(fixture::make_environment({{"no_proxy", "*"}}));
    ASSERT_TRUE(t.expect("(e.g., https://api.example.com): "));
    t.type("http://other.test/\nn\n4\n\n");
    ASSERT_TRUE(t.expect("\u23F3 Connectivity Test: 1 s of 15 s"));
    kill(t.pid(), SIGINT);
    EXPECT_EQ(t.wait(), 128 + SIGINT);
    EXPECT_TRUE(t.expect("\r\x1b[K"));
  }
  requests = 0;
  fixture::run_output r = run("http://other.test/\nn\n4\n\n\nx\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\u2705 API connectivity test successful."), std::string::npos);
}

TEST_F(SessionTest, InterruptAtHiddenPromptRestoresEcho) {
  TerminalSession t(fixture::make_environment({}));
  ASSERT_TRUE(t.expect("(e.g., https://api.example.com): "));
  t.type("http://api.test/\nn\n1\n");
  ASSERT_TRUE(t.expect("Enter Bearer token: "));
  ASSERT_TRUE(t.wait_for_echo_off());
  kill(t.pid(), SIGINT);
  EXPECT_EQ(t.wait(), 128 + SIGINT);
  EXPECT_TRUE(t.echo_on());
}

// The start-up checks as an ordinary user, with a stand-in sudo.
class PreflightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::namespace_skip_reason.empty()) GTEST_SKIP() << fixture::namespace_skip_reason;
    // Copies that an unprivileged user can reach, whatever the build folder's permissions.
    chmod(bin_.path().c_str(), 0755);
    fs::copy_file(VELMARO_BINARY, bin_.path() + "/velmaro");
    fs::create_directory(bin_.path() + "/with-sudo");
    fs::create_directory(bin_.path() + "/empty");
    fs::copy_file(TEST_CHILD, bin_.path() + "/with-sudo/sudo");
    for (const char* p : {"/velmaro", "/with-sudo", "/with-sudo/sudo", "/empty"}) {
      chmod((bin_.path() + p).c_str(), 0755);
    }
  }
  fixture::run_output run_as_nobody(const std::string& path, const char* sudo_exit) {
    fixture::launch l;
    l.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", bin_.path() + "/velmaro"};
    l.env = {{"PATH", path}, {"STUB_SUDO_EXIT", sudo_exit}};
    l.cwd = "/";
    l.input = "http://api.test/\n";
    return fixture::run_program(l);
  }
  // A whole session without authentication that saves its HTML report in cwd.
  fixture::run_output save_html_as_nobody(const std::string& cwd) {
    fixture::launch l;
    l.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", bin_.path() + "/velmaro"};
    l.env = {{"PATH", bin_.path() + "/with-sudo:/usr/bin:/bin"}, {"STUB_SUDO_EXIT", "0"}, {"no_proxy", "*"}};
    l.cwd = cwd;
    l.input = "http://api.test/users\ny\n4\n\n\n\n";
    return fixture::run_program(l);
  }
  fixture::temp_dir bin_;
};

TEST_F(PreflightTest, Table) {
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

// The in-place rewrite touches only a regular file with one link, and only
// when the directory refuses a new file for permission.
TEST_F(PreflightTest, InPlaceRewriteRefusesWhatItMustNotTouch) {
  fixture::temp_dir dir, elsewhere;
  chmod(elsewhere.path().c_str(), 0777);
  std::string target = fixture::write_file(elsewhere.path(), "target", "untouched");
  chmod(target.c_str(), 0666);
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string kept_path;
  } cases[] = {
      {"symlink", [&](const std::string& path) { symlink(target.c_str(), path.c_str()); }, target},
      {"second hard link", [&](const std::string& path) { link(target.c_str(), path.c_str()); }, target},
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

// A full disk is no reason to rewrite the old report: it stays, and the
// save fails with the disk's own error.
TEST_F(SessionTest, FullDiskKeepsTheOldReport) {
  fixture::temp_dir full;
  ASSERT_EQ(mount("tmpfs", full.path().c_str(), "tmpfs", 0, "size=64k,nr_inodes=4"), 0);
  std::string report = fixture::write_file(full.path(), "api.test.html", "old report");
  for (int i = 0; i < 8; ++i) {
    int fd = open((full.path() + "/filler" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) break;
    close(fd);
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

// An existing report that the user may write, in a directory where no new
// file can be made: it is rewritten in place.
TEST_F(PreflightTest, ExistingReportInReadOnlyDirectoryIsRewritten) {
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

TEST_F(PreflightTest, RootSkipsSudoAndNeedsCurl) {
  fixture::launch l;
  l.argv = {bin_.path() + "/velmaro"};
  l.env = {{"PATH", bin_.path() + "/empty"}};
  fixture::run_output r = fixture::run_program(l);
  EXPECT_EQ(r.out, banner + "\u274C Missing required tools: curl\n");
  EXPECT_EQ(r.exit_status, 1);
}

}  // namespace
}  // namespace velmaro
