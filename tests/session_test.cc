// Whole sessions of the built program with piped answers: what it prints,
// what its reports hold, what it sends and what it leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <regex>

#include "checks/auth_check.h"
#include "checks/dns_check.h"
#include "common/secrets.h"
#include "checks/http_probes.h"
#include "checks/port_check.h"
#include "checks/tls_check.h"
#include "common/output_edge.h"
#include "common/unique_fd.h"
#include "report/diagnosis.h"
#include "report/report.h"
#include "support/endpoint.h"
#include "support/raw_server.h"
#include "support/session_fixture.h"

namespace velmaro {
namespace {

namespace fs = std::filesystem;
using fixture::banner;
using fixture::curl_processes;
using fixture::entries;
using fixture::menu;
using fixture::questions_start;
using fixture::read_file;

// Date-times, the measured latency and its phases differ from run to run.
std::string normalize(const std::string& text) {
  std::string out = std::regex_replace(text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"),
                                       "<TIME>");
  out = std::regex_replace(out, std::regex("DNS [0-9]+\\.[0-9]{3} s( \u00B7 [a-zA-Z]+ [0-9]+\\.[0-9]{3} s)+"),
                           "<PHASES>");
  out = std::regex_replace(out, std::regex("answered ([0-9]{3} [A-Za-z ]+) in [0-9]+\\.[0-9]{3} s"),
                           "answered $1 in <L> s");
  out = std::regex_replace(out, std::regex("<svg [^]*?</svg>"), "<FIGURE>");
  return std::regex_replace(out, std::regex("Latency: [0-9]+\\.[0-9]{3} seconds"), "Latency: <L> seconds");
}

// This server answers the status check's request, which carries no
// credentials, with 200 as well.
const std::string unchecked_credentials =
    "\u26A0\uFE0F The status check's request, sent without credentials, was answered with 200 too: this result "
    "does not show that the credentials are checked.";

// api.test is on loopback, as every test name is: the DNS block says so.
const std::string api_test_dns =
    "\u2705 DNS Resolution successful: Resolved IP addresses: 127.0.0.5\n\u26A0\uFE0F api.test resolves to "
    "127.0.0.5, an address of this machine: the checks reach this machine, not a remote server.";

// A block as the text report shows it: the body's "[" escaped for CommonMark.
std::string in_markdown(std::string block) {
  const std::string body = "{\"users\":[]}";
  if (const size_t at = block.find(body); at != std::string::npos) block.replace(at, body.size(), "{\"users\":\\[]}");
  return block;
}

const std::string headers_block =
    "HTTP/1.1 200 OK\n"
    "Content-Length: 12\n"
    "Content-Type: application/json\n"
    "Keep-Alive: timeout=5, max=5";

// The TLS check as these tests run it, in this process's environment.
check_result tls_on(const std::string& host, int port) {
  return check_ssl_on_port(host, port, std::chrono::seconds(5), environment::of_process());
}
check_result tls_on(const std::string& host, const resolved_host& resolved, int port) {
  return check_ssl_on_port(host, resolved, port, std::chrono::seconds(5), environment::of_process());
}
check_result check_ssl_here(const std::string& host) { return check_ssl(host, environment::of_process()); }

TEST_F(SessionTest, TextReportWithBearerToken) {
  fixture::run_output r = run("http://api.test/users\nn\n1\ns3cr3t-token\n\n\n 80 \n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const std::string sections[][2] = {
      {"DNS Resolution", api_test_dns},
      {"Connectivity Test", "\u2705 API connectivity test successful.\ncurl reached 127.0.0.5:80."},
      {"Port 80 Check", "\u2705 Port 80 is OPEN on api.test."},
      {"SSL Certificate Validation",
       "\u2705 SSL Certificate Information for api.test:\n  - Valid From: <TIME>\n  - Valid Until: <TIME>\n"
       "  - Expires in 30 days.\n  - TLS Version: TLSv1.3\nThe endpoint itself is plain HTTP on port 80: its "
       "requests are not encrypted. This check looked for TLS on api.test:443."},
      {"HTTP Status Code", "\u2705 HTTP Status Code: 200 OK"},
      {"HTTP Headers", "\u2705 HTTP Headers retrieved:\n" + headers_block},
      // The default origin is https, the endpoint http: another origin, but
      // one the user never named, so no verdict.
      {"CORS Header Check",
       "Relevant CORS headers:\nAccess-Control-Allow-Origin: https://api.test\n"
       "No verdict for the default origin https://api.test: type the front end's origin at the prompt to get one.\n"
       "The server also allows https://velmaro-check.invalid, an origin nobody owns: any web site may read its "
       "answers, though not with credentials."},
      {"Latency", "\u2705 Latency: <L> seconds\n<PHASES>"},
      {"Authentication Test",
       "\u2705 Authentication successful (HTTP 200).\n" + unchecked_credentials +
           "\n\nResponse snippet:\n{\"users\":[]}"},
      {"Diagnosis",
       "\u2705 The endpoint answered 200 OK in <L> s.\n"
       "\u26A0\uFE0F The endpoint answers without credentials too, so the authentication test does not show that "
       "credentials are checked (see Authentication Test).\n\u26A0\uFE0F The endpoint is plain HTTP: its requests, and "
       "any credentials they carry, travel unencrypted (see SSL Certificate Validation).\n\u26A0\uFE0F api.test "
       "resolves to 127.0.0.5, an address of this machine: the checks reach this machine, not a remote server (see "
       "DNS Resolution)."},
  };
  const int count = static_cast<int>(std::size(sections));
  auto block = [&](int i) { return "\n--- " + sections[i][0] + " ---\n" + sections[i][1] + "\n\n"; };
  std::string expected = questions_start + "Enter Bearer token: \n" +
                         "Enter frontend origin URL for CORS test (default: https://api.test): " +
                         "Running DNS check...\n" + block(0) +
                         "Running curl to verify API endpoint is operational...\n" + block(1) +
                         "Press Enter to continue...Enter a port to check (e.g., 443, 80, 8080): ";
  for (int i = 2; i < count; ++i) expected += block(i);
  expected +=
      "\n\U0001F4C4 No HTML report generated. Here's the summary:\n"
      "# API Troubleshooting Report\n\n**Endpoint:** http://api.test/users\n**Timestamp:** <TIME>\n\n";
  for (int i = 0; i < count; ++i) {
    expected += "\n### " + sections[i][0] + "\n" + in_markdown(sections[i][1]) + (i < count - 1 ? "\n" : "");
  }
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
  const std::string diagnosis =
      "\u2705 The endpoint answered 200 OK in <L> s.\n"
      "\u26A0\uFE0F The endpoint answers without credentials too, so the authentication test does not show that "
      "credentials are checked (see Authentication Test).\n\u26A0\uFE0F api.test resolves to 127.0.0.5, an address "
      "of this machine: the checks reach this machine, not a remote server (see DNS Resolution).\n\u26A0\uFE0F A "
      "browser at https://front.example would be refused requests with credentials (cookies or HTTP authentication) "
      "(see CORS Header Check).";
  EXPECT_TRUE(normalize(r.out).ends_with("\n--- Authentication Test ---\n\u2705 Authentication successful (HTTP 200).\n" +
                              unchecked_credentials + "\n\nResponse snippet:\n{\"users\":[]}\n\n\n--- Diagnosis ---\n" +
                              diagnosis + "\n\n\n\U0001F4C4 HTML Report automatically saved as: api.test.html\n"))
      << r.out;
  EXPECT_EQ(r.out.find("k-123"), std::string::npos);
  ASSERT_EQ(entries(work_.path()), std::vector<std::string>{"api.test.html"});
  std::string html = read_file(work_.path() + "/api.test.html");
  EXPECT_EQ(html.find("k-123"), std::string::npos);

  auto section = [](const std::string& title, const std::string& body) {
    return "<div style='border:1px solid #ccc; background:#f9f9f9; padding:15px; margin-bottom:20px; "
           "font-size:1.1em;'><h2 style='color:#333333;'>" +
           title + "</h2><pre style='white-space:pre-wrap; font-family:monospace;'>" +
           std::regex_replace(html_escape(body), std::regex("&lt;(TIME|PHASES|L)&gt;"), "<$1>") + "</pre></div>";
  };
  std::string expected =
      "<h1 style='color:black'>API Troubleshooting Report</h1><p><strong>Endpoint:</strong> "
      "https://api.test/users<br><strong>Timestamp:</strong> <TIME></p>\n" +
      section("DNS Resolution", api_test_dns) + "\n" +
      section("Connectivity Test", "\u2705 API connectivity test successful.\ncurl reached 127.0.0.5:443.") + "\n" +
      section("SSL Certificate Validation",
              "\u2705 SSL Certificate Information for api.test:\n  - Valid From: <TIME>\n  - Valid Until: <TIME>\n"
              "  - Expires in 30 days.\n  - TLS Version: TLSv1.3") +
      "\n" + section("HTTP Status Code", "\u2705 HTTP Status Code: 200 OK") + "\n" +
      section("HTTP Headers", "\u2705 HTTP Headers retrieved:\n" + headers_block) + "\n" +
      section("CORS Header Check",
              "Relevant CORS headers:\nAccess-Control-Allow-Origin: https://front.example\n"
              "\u2705 A browser at https://front.example may read this response: Access-Control-Allow-Origin "
              "allows it.\n\u26A0\uFE0F A request with credentials (cookies or HTTP authentication) would be "
              "refused: the response lacks Access-Control-Allow-Credentials: true.\n\u2705 A browser at "
              "https://front.example may send the request with its x-api-key header: the preflight (OPTIONS) is "
              "answered with 204 and allows it.\n\u26A0\uFE0F With credentials (cookies or HTTP authentication) the "
              "preflight would be refused: it needs Access-Control-Allow-Credentials: true.\nThe server also allows "
              "https://velmaro-check.invalid, an origin nobody owns: any web site may read its answers, though not "
              "with credentials.") +
      "\n" +
      std::regex_replace(section("Latency", "\u2705 Latency: <L> seconds\n<PHASES>"), std::regex("</pre></div>$"),
                         "</pre><FIGURE></div>") +
      "\n" + section("Authentication Test", "\u2705 Authentication successful (HTTP 200).\n" + unchecked_credentials +
                                         "\n\nResponse snippet:\n{\"users\":[]}") +
      "\n" + section("Diagnosis", diagnosis) +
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
  // This server answers the status check's request, which carries no
  // credentials, with 200 as well.
  const std::string accepted =
      "\u2705 Authentication successful (HTTP 200).\n\u26A0\uFE0F The status check's request, sent without "
      "credentials, was answered with 200 too: this result does not show that the credentials are checked.\n\n"
      "Response snippet:\n";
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
       "\u274C Authentication failed: Unauthorized (HTTP 401).\n\u26A0\uFE0F The password typed was empty, so the "
       "request carried an empty credential.\n\nResponse snippet:\ndenied",
       nullptr},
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
      std::string shown = html ? html_escape(c.section) : in_markdown(c.section);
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

// A server that echoes every credential it receives, as sent and as it
// decodes it: no form of any credential reaches the console, either report
// or the report's file name.
TEST_F(SessionTest, EchoedCredentialsAreMaskedInEveryForm) {
  static const struct {
    const char* name;
    std::string answers;
    std::vector<std::string> forms;  // none of these may be shown
    std::string shown;               // and this must be, where a URL carried the password
  } cases[] = {
      {"bearer token", "http://api.test/echo\ny\n1\ntok-s3cret-77\n\n\n80\n", {"tok-s3cret-77"}, ""},
      {"API key in a header", "http://api.test/echo\ny\n2\nkey+s3cret%21\n1\n\n\n\n80\n",
       {"key+s3cret%21", "key+s3cret!", "s3cret"}, ""},
      {"API key in the query", "http://api.test/echo\ny\n2\nq%2Bs3cret-88\n2\n\n\n\n80\n",
       {"q%2Bs3cret-88", "q+s3cret-88", "s3cret"}, ""},
      {"Basic credentials", "http://api.test/echo\ny\n3\nann\npw-s3cret\n\n\n80\n",
       {"pw-s3cret", "ann:pw-s3cret", secrets::base64("ann:pw-s3cret")}, ""},
      {"the endpoint's user-info, percent-encoded", "http://alice:wond%65r@api.test/echo\ny\n4\n\n\n80\n",
       {"wond%65r", "wonder", secrets::base64("alice:wonder")}, "alice:****@api.test"},
      // A server that sends them back in other encodings.
      {"bearer token, other encodings", "http://api.test/echo-encoded\ny\n1\ntok/s3cret+77\n\n\n80\n",
       {fixture::encodings_of("tok/s3cret+77")[0], fixture::encodings_of("tok/s3cret+77")[1], "s3cret"},
       "seen: ****\nseen: ****\n"},
      {"Basic pair, other encodings", "http://api.test/echo-encoded\ny\n3\ncarol\npw/s3cr+t\n\n\n80\n",
       [] {
         std::vector<std::string> forms = fixture::encodings_of("carol:pw/s3cr+t");
         forms.push_back("s3cr");
         return forms;
       }(),
       "seen: ****\nseen: ****\nseen: ****\nseen: ****\n"},
      {"a short endpoint password through a relative redirect",
       "http://alice:pw@api.test/echo-moved\ny\n4\n\n\n80\n",
       {"alice:pw", secrets::base64("alice:pw")}, "http://alice:****@api.test/echo"},
  };
  for (const auto& c : cases) {
    fixture::run_output r = run(c.answers);
    EXPECT_EQ(r.exit_status, 0) << c.name;
    const std::vector<std::string> files = entries(work_.path());
    ASSERT_EQ(files.size(), 1u) << c.name << "\n" << r.out;
    const std::string html = read_file(work_.path() + "/" + files[0]);
    // The text report too: the same session without the HTML file.
    std::string text_answers = c.answers;
    text_answers.replace(text_answers.find("\ny\n"), 3, "\nn\n");
    fixture::run_output text = run(text_answers);
    for (const auto& form : c.forms) {
      EXPECT_EQ(r.out.find(form), std::string::npos) << c.name << ": " << form << "\n" << r.out;
      EXPECT_EQ(html.find(form), std::string::npos) << c.name << ": " << form;
      EXPECT_EQ(files[0].find(form), std::string::npos) << c.name << ": " << form;
      EXPECT_EQ(text.out.find(form), std::string::npos) << c.name << ": " << form << "\n" << text.out;
    }
    if (!c.shown.empty()) {
      EXPECT_NE(text.out.find(c.shown), std::string::npos) << c.name << "\n" << text.out;
    }
    fs::remove(work_.path() + "/" + files[0]);
  }
}

// Secrets that are also the program's own words leave those words whole:
// titles, status lines, sentences and the file name made from the host.
// Server text is masked all the same.
TEST_F(SessionTest, SecretsNeverRewriteTheProgramsOwnWords) {
  fixture::run_output http = run("http://api.test/users\nn\n1\nHTTP\n\n\n80\n");
  EXPECT_NE(http.out.find("\n--- HTTP Status Code ---\n\u2705 HTTP Status Code: 200 OK\n"), std::string::npos)
      << http.out;
  EXPECT_NE(http.out.find("\n### HTTP Headers\n\u2705 HTTP Headers retrieved:\n****/1.1 200 OK\n"),
            std::string::npos)
      << http.out;
  fixture::run_output ok = run("http://api.test/users\nn\n1\n200 OK\n\n\n80\n");
  EXPECT_NE(ok.out.find("\u2705 HTTP Status Code: 200 OK\n"), std::string::npos) << ok.out;
  // A Basic password that stands inside the host name.
  fixture::run_output host = run("http://api.test/users\ny\n3\nann\ni.te\n\n\n80\n");
  EXPECT_NE(host.out.find("Port 80 is OPEN on api.test."), std::string::npos) << host.out;
  EXPECT_EQ(entries(work_.path()), std::vector<std::string>{"api.test.html"});
}

// Server text that reads as a block heading, a Markdown heading or fence,
// or the report's title is shown with a leading backslash: one Diagnosis
// block on the console, one Diagnosis section in the text report.
TEST_F(SessionTest, ServerTextCannotForgeTheStructure) {
  fixture::run_output r = run("http://api.test/forged\nn\n1\nany-token\n\n\n80\n");
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(r.out, "\n--- Diagnosis ---\n"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "\n### Diagnosis\n"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "\n# API Troubleshooting Report\n"), 1u) << r.out;
  EXPECT_NE(r.out.find("Response snippet:\n\\--- Diagnosis ---\n\\\u2705 No problem found\n\\### Diagnosis\n\\```\n"
                       "\\# API Troubleshooting Report"),
            std::string::npos)
      << r.out;
  // Ordinary server text stays as it was sent.
  EXPECT_NE(r.out.find("\nX-Note: ### Diagnosis: all fine\n"), std::string::npos) << r.out;
}

// Endpoints that are not URLs, or that curl refuses or reads otherwise (a
// TAB, two "@", a port outside 1 to 65535): the message, and a stand-in
// curl on PATH shows that nothing was sent.
TEST_F(SessionTest, InvalidEndpointAsksNothingElse) {
  fixture::temp_dir bin;
  std::filesystem::copy_file(TEST_CHILD, bin.path() + "/curl");
  const std::string ran = tmp_.path() + "/curl-ran";
  for (const char* endpoint :
       {"ftp://api.test/x", "api.test", "https://", "https:///path", "http:/\t/ann:s3cret@127.0.0.1:18080/",
        "http://api.test/\tx", "http://a@b@api.test/", "http://ann:p@ss@api.test/", "http://api.test:0/",
        "http://api.test:65536/", "http://api.test:8x/"}) {
    fixture::run_output r = run(std::string(endpoint) + "\ny\n1\n", "", {{"PATH", bin.path()}, {"STUB_CURL_RAN", ran}});
    EXPECT_EQ(r.exit_status, 0) << endpoint;
    EXPECT_EQ(r.out, banner + "\nEnter the API endpoint (e.g., https://api.example.com): "
                              "\u274C Invalid endpoint format. Must be a full URL starting with http:// or https://\n")
        << endpoint;
    EXPECT_FALSE(fs::exists(ran)) << endpoint;
    EXPECT_TRUE(entries(work_.path()).empty()) << endpoint;
  }
  // An empty port is the default one: the session goes on, and curl runs.
  fixture::run_output r = run("http://api.test:/users\nn\n4\n\n\n\n", "", {{"PATH", bin.path()}, {"STUB_CURL_RAN", ran}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("Here's the summary:"), std::string::npos);
  EXPECT_TRUE(fs::exists(ran));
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
                       "not known\nThe check tried TLS on nowhere.test:8443.\n\n"),
           "\n--- HTTP Status Code ---\n\u274C Error retrieving HTTP Status Code\n" + cause + "\n\n",
           "\n--- HTTP Headers ---\n\u274C Failed to retrieve HTTP headers.\n" + cause + "\n\n",
           "\n--- CORS Header Check ---\n\u274C Error checking CORS headers\n" + cause + "\n\n",
           "\n--- Latency ---\n\u274C Error measuring latency\n" + cause + "\n\n",
           "\n--- Authentication Test ---\n\u274C Failed to perform auth check: 000\nNo HTTP answer arrived: " + cause +
               "\n\n",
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

TEST_F(SessionTest, InterruptDuringAuthenticationLeavesNothingBehind) {
  for (int sig : {SIGINT, SIGQUIT}) {
    interrupt_auth_ = sig;
    fixture::run_output r = run("http://api.test/users\ny\n1\ns3cr3t-token\n\n\n80\n");
    // Ended by the signal itself, so that a shell loop stops too.
    EXPECT_EQ(r.term_signal, sig);
    EXPECT_EQ(r.err, "Interrupted: no report was written.\n");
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
  // The five other requests carry the user-info as Basic credentials.
  EXPECT_NE(r.out.find("\ncurl reached 127.0.0.5:443.\nThe endpoint's own user-info (alice) goes with every request "
                       "as Basic credentials.\n"),
            std::string::npos)
      << r.out;
  // curl had the real URL: it sent alice:wonder, which this server refuses.
  EXPECT_NE(r.out.find("\u274C HTTP Status Code: 401 Unauthorized"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("HTML Report automatically saved as: alice_****@api.test.html"), std::string::npos);
  std::string html = read_file(work_.path() + "/alice_****@api.test.html");
  EXPECT_NE(html.find("https://alice:****@api.test/users<br>"), std::string::npos);
  EXPECT_EQ(html.find("wonder"), std::string::npos);
  EXPECT_FALSE(saw_password_.load());
}

// Every curl the program starts in a whole session (redirects, the CORS
// requests and the preflights included) gets no secret in its argument
// vector, which every local user can read: a recording curl first on PATH
// writes down each argument, then runs the real one.
TEST_F(SessionTest, NoSecretInAnyCurlArgumentVector) {
  fixture::temp_dir bin;
  const std::string record = bin.path() + "/argv";
  const std::string curl = fixture::write_file(
      bin.path(), "curl",
      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$VELMARO_TEST_RECORD\"; done\n"
      "echo ==== >> \"$VELMARO_TEST_RECORD\"\nexec /usr/bin/curl \"$@\"\n");
  chmod(curl.c_str(), 0755);
  const char* path = getenv("PATH");
  fixture::run_output r = run("http://alice:s3cr3t-pw@api.test/moved-cors\nn\n1\ns3cr3t-token\nhttps://front.test\n\n80\n", "",
                              {{"PATH", bin.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                               {"VELMARO_TEST_RECORD", record}});
  EXPECT_EQ(r.exit_status, 0);
  // The CORS check followed the relative redirect, which keeps the user-info.
  EXPECT_NE(r.out.find("Redirect 1: 302 to http://alice:****@api.test/users"), std::string::npos) << r.out;
  const std::string argv = read_file(record);
  size_t runs = 0;
  for (size_t at = argv.find("====\n"); at != std::string::npos; at = argv.find("====\n", at + 1)) ++runs;
  EXPECT_GE(runs, 9u) << argv;
  for (const char* secret : {"s3cr3t-pw", "s3cr3t-token", "alice:"}) {
    EXPECT_EQ(argv.find(secret), std::string::npos) << secret << "\n" << argv;
  }
  EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos) << r.out;
  // The bodies go to files curl writes through a descriptor, never a path.
  EXPECT_EQ(argv.find(tmp_.path()), std::string::npos) << argv;
  EXPECT_NE(argv.find("/dev/fd/3"), std::string::npos) << argv;

  // A server that echoes the token in a redirect's Location, a header and
  // its body: the CORS walk follows the Location without putting it on a
  // command line.
  fs::remove(record);
  fixture::run_output leak = run("http://api.test/leak\nn\n1\ns3cr3t-token\nhttps://front.test\n\n80\n", "",
                                 {{"PATH", bin.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                                  {"VELMARO_TEST_RECORD", record}});
  EXPECT_EQ(leak.exit_status, 0);
  EXPECT_NE(leak.out.find("Redirect 1: 302 to http://api.test/users?t=****"), std::string::npos) << leak.out;
  EXPECT_EQ(read_file(record).find("s3cr3t"), std::string::npos) << read_file(record);
  EXPECT_EQ(leak.out.find("s3cr3t"), std::string::npos) << leak.out;
}

// A proxy password in curl's environment, in a value curl uses and in ones
// it refuses and quotes whole: it shows in no line of the console, the text
// report or the HTML file.
TEST_F(SessionTest, ProxyPasswordsAreMasked) {
  const std::string dead = "127.0.0.1:" + std::to_string(fixture::free_port());
  static const struct {
    std::string value;
    const char* password;
  } cases[] = {
      {"http://bob:s3:cr3t@" + dead, "s3:cr3t"},
      {"http://user:p@ss@" + dead, "p@ss"},
      {"http://user:pa/ss@" + dead, "pa/ss"},
      {"foo://user:s3cret@" + dead, "s3cret"},
  };
  for (const auto& c : cases) {
    const std::map<std::string, std::optional<std::string>> env = {{"https_proxy", c.value}, {"no_proxy", std::nullopt}};
    fixture::run_output text = run("https://api.test/users\nn\n4\n\n\n443\n", "", env);
    EXPECT_EQ(text.exit_status, 0);
    EXPECT_NE(text.out.find("curl could not use the proxy"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find(c.password), std::string::npos) << text.out;
    EXPECT_EQ(text.err.find(c.password), std::string::npos) << text.err;
    fixture::run_output html = run("https://api.test/users\ny\n4\n\n\n443\n", "", env);
    EXPECT_EQ(html.out.find(c.password), std::string::npos) << html.out;
    const std::string saved = read_file(work_.path() + "/api.test.html");
    EXPECT_NE(saved.find("curl could not use the proxy"), std::string::npos);
    EXPECT_EQ(saved.find(c.password), std::string::npos) << saved;
    fs::remove(work_.path() + "/api.test.html");
  }
}

// A proxy that echoes the request it got, Proxy-Authorization included:
// the proxy's password shows in no form, whichever variable holds it.
TEST_F(SessionTest, EchoingProxyShowsNoPasswordForm) {
  fixture::raw_server proxy([](fixture::raw_server& server, int fd) {
    std::string echo = server.request_head();
    for (char& c : echo) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    server.send(fd, "HTTP/1.1 200 OK\r\nX-Echo: " + echo + "\r\nContent-Length: " + std::to_string(echo.size()) +
                        "\r\n\r\n" + echo);
  });
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  static const struct {
    const char* variable;
    const char* endpoint;
    std::string value;
    std::vector<std::string> forms;
  } cases[] = {
      {"http_proxy", "http://api.test/users", "http://bob:s%3Acr3t@" + at,
       {"s%3Acr3t", "s:cr3t", "bob:s:cr3t", secrets::base64("bob:s:cr3t")}},
      {"HTTPS_PROXY", "https://api.test/users", "http://carol:p%40ss-99@" + at,
       {"p%40ss-99", "p@ss-99", secrets::base64("carol:p@ss-99")}},
      {"https_proxy", "https://api.test/users", "http://dave:pw@" + at, {"dave:pw", secrets::base64("dave:pw")}},
  };
  for (const auto& c : cases) {
    const std::map<std::string, std::optional<std::string>> env = {{c.variable, c.value}, {"no_proxy", std::nullopt}};
    fixture::run_output r = run(std::string(c.endpoint) + "\nn\n4\n\n\n443\n", "", env);
    EXPECT_NE(r.out.find(std::string("(set in ") + c.variable + ")"), std::string::npos) << c.variable << "\n" << r.out;
    for (const auto& form : c.forms) {
      EXPECT_EQ(r.out.find(form), std::string::npos) << c.variable << ": " << form << "\n" << r.out;
      EXPECT_EQ(r.err.find(form), std::string::npos) << c.variable << ": " << form;
    }
  }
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
  check_result r = check_authentication(fixture::endpoint_of(server.url("/")), bearer, fixture::here());
  setenv("TMPDIR", old.c_str(), 1);
  fs::remove(full.path() + "/filler");
  bool empty = fs::is_empty(full.path());
  umount(full.path().c_str());
  EXPECT_TRUE(std::regex_match(shown_text(r.result), std::regex("\u274C Failed to perform auth check: could not write the "
                                                    "response body to " + full.path() +
                                                    "/velmaro-auth-\\w{6}: \\[Errno 28\\] No space left on device")))
      << r.result;
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(empty);
}

// Name-dependent cases of the direct checks, against the private hosts file.
// A DNS server that fails (SERVFAIL to every query), asked through the
// system resolver: the DNS check gives the resolver's own answer, curl's
// request fails to resolve, and the Diagnosis says the server failed, not
// that the name does not exist.
TEST_F(SessionTest, TheResolversOwnAnswer) {
  unique_fd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  inet_pton(AF_INET, "127.0.0.53", &at.sin_addr);
  ASSERT_EQ(bind(udp.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  std::atomic<bool> stop{false};
  std::thread stub([&] {
    while (!stop) {
      pollfd p{udp.get(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      unsigned char query[512];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(udp.get(), query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 12) continue;
      query[2] |= 0x80;                            // a response
      query[3] = static_cast<unsigned char>(0x82);  // recursion available, SERVFAIL
      sendto(udp.get(), query, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  });
  fixture::temp_dir etc;
  const std::string nsswitch = fixture::write_file(etc.path(), "nsswitch.conf", "hosts: files dns\n");
  const std::string resolv =
      fixture::write_file(etc.path(), "resolv.conf", "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n");
  chmod(nsswitch.c_str(), 0644);
  chmod(resolv.c_str(), 0644);
  chmod(etc.path().c_str(), 0755);
  const bool mounted = mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) == 0 &&
                       mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  check_result dns, ping;
  if (mounted) {
    dns = dns_lookup("servfail.test");
    ping = curl_ping_check(fixture::endpoint_of("http://servfail.test/"), fixture::here());
  }
  umount("/etc/resolv.conf");
  umount("/etc/nsswitch.conf");
  stop = true;
  stub.join();
  ASSERT_TRUE(mounted) << std::strerror(errno);
  EXPECT_EQ(shown_text(dns.result), "\u274C DNS resolution failed: [Errno -3] Temporary failure in name resolution");
  ASSERT_EQ(dns.facts.size(), 1u);
  EXPECT_EQ(dns.facts[0].word, "server failed");
  EXPECT_FALSE(ping.success);
  diagnosis_input in{{{check_id::dns, "DNS Resolution", dns}, {check_id::connectivity, "Connectivity Test", ping}},
                     "servfail.test", false, "http://servfail.test"};
  EXPECT_TRUE(shown_text(diagnose(in).result)
                  .starts_with("\u274C The name servfail.test could not be looked up: the DNS server failed"))
      << shown_text(diagnose(in).result);
}

// The README and the manual page name every section a session prints
// (the port's number aside).
TEST_F(SessionTest, EverySectionIsDocumented) {
  fixture::run_output r = run("http://api.test/users\nn\n4\n\n\n80\n");
  std::vector<std::string> sections;
  for (size_t at = r.out.find("\n--- "); at != std::string::npos; at = r.out.find("\n--- ", at + 1)) {
    const size_t end = r.out.find(" ---\n", at + 5);
    if (end == std::string::npos) break;
    std::string title = r.out.substr(at + 5, end - at - 5);
    title = std::regex_replace(title, std::regex("Port [0-9]+ Check"), "Port N Check");
    sections.push_back(title);
  }
  ASSERT_EQ(sections.size(), 10u) << r.out;
  const std::string readme = read_file(std::string(VELMARO_SOURCE_DIR) + "/README.md");
  const std::string manual = read_file(std::string(VELMARO_SOURCE_DIR) + "/man/velmaro.1.in");
  for (const std::string& title : sections) {
    EXPECT_NE(readme.find(title), std::string::npos) << title << " is not in the README";
    const std::string in_manual = title == "Port N Check" ? "Port Check" : title;
    EXPECT_NE(manual.find(in_manual), std::string::npos) << title << " is not in the manual page";
  }
}

TEST_F(SessionTest, DirectChecksByName) {
  const std::string local = "\n\u26A0\uFE0F ";
  EXPECT_EQ(shown_text(dns_lookup("v6only.test").result), "\u2705 DNS Resolution successful: Resolved IP addresses: fd00::5");
  EXPECT_EQ(shown_text(dns_lookup("caf\u00E9.test").result),
            "\u2705 DNS Resolution successful: Resolved IP addresses: 127.0.0.7\n\u26A0\uFE0F caf\u00E9.test resolves "
            "to 127.0.0.7, an address of this machine: the checks reach this machine, not a remote server.");
  // curl is given the name in its IDNA form, and reaches it.
  fixture::http_server cafe("127.0.0.7", 0);
  cafe.server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  cafe.start();
  const check_result ping =
      curl_ping_check(fixture::endpoint_of("http://caf\u00E9.test:" + std::to_string(cafe.port()) + "/"),
                      fixture::here(), nullptr);
  EXPECT_TRUE(ping.success) << shown_text(ping.result);
  EXPECT_EQ(shown_text(dns_lookup("localhost").result),
            "\u2705 DNS Resolution successful: Resolved IP addresses: ::1, 127.0.0.1");
  EXPECT_EQ(shown_text(dns_lookup("nowhere.test").result), "\u274C DNS resolution failed: [Errno -2] Name or service not known");
  EXPECT_EQ(shown_text(dns_lookup("api.test..").result),
            "\u274C DNS resolution failed: Cannot convert host name 'api.test..' to ASCII: label empty or too long");
  // An IPv6-only name is tried on its IPv6 address (which nothing routes to here).
  EXPECT_EQ(shown_text(check_open_port("v6only.test", 443).result),
            "\u274C Port 443 is CLOSED on v6only.test.\nThe host cannot be reached ([Errno 101] Network is "
            "unreachable): no route leads to it from here.");
  // Behind an "unreachable" route.
  EXPECT_EQ(shown_text(check_open_port("unroutable.test", 443).result),
            "\u274C Port 443 is CLOSED on unroutable.test.\nThe host cannot be reached ([Errno 113] No route to "
            "host): no route leads to it from here.");
  EXPECT_EQ(shown_text(check_open_port("nowhere.test", 80).result),
            "\u274C Error checking port 80: [Errno -2] Name or service not known");

  setenv("CURL_CA_BUNDLE", ca_path_.c_str(), 1);
  EXPECT_EQ(shown_text(check_ssl_here("nowhere.test").result), "\u274C SSL certificate check failed: [Errno -2] Name or service not "
                                               "known\nThe check tried TLS on nowhere.test:443.");
  EXPECT_EQ(shown_text(check_ssl_here("v6only.test").result), "\u274C SSL certificate check failed: [Errno 101] Network is "
                                              "unreachable\nThe check tried TLS on v6only.test:443.");
  // other.test has no TLS server: refused on 443.
  EXPECT_EQ(shown_text(check_ssl_here("other.test").result), "\u274C SSL certificate check failed: [Errno 111] Connection "
                                             "refused\nThe check tried TLS on other.test:443.");
  EXPECT_TRUE(check_ssl_here("api.test").success);
  EXPECT_EQ(shown_text(check_ssl_here("api.test..").result), "\u274C SSL certificate check failed: Cannot convert host name "
                                             "'api.test..' to ASCII: label empty or too long\nThe check tried TLS "
                                             "on api.test..:443.");
  // A trailing dot is looked up, but neither sent in SNI nor verified.
  fixture::tls_server named(ca_.issue({"api.test"}, {}), "127.0.0.5", 0);
  check_result dotted = tls_on("api.test.", named.port());
  EXPECT_TRUE(dotted.success) << dotted.result;
  EXPECT_EQ(named.server_name(), "api.test");
}

// An IPv6 address with a zone that is not link-local: the resolver refuses
// it, curl takes the address and the interface's index as its scope, and so
// do the checks.
TEST_F(SessionTest, ZoneOnAnyIPv6Address) {
  fixture::raw_server server(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
                             "fd00:acc::15");
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(shown_text(dns_lookup("fd00:acc::15%lo").result),
            "\u2705 DNS Resolution successful: Resolved IP addresses: fd00:acc::15");
  EXPECT_EQ(shown_text(check_open_port("fd00:acc::15%lo", server.port()).result),
            "\u2705 Port " + port + " is OPEN on fd00:acc::15%lo.");
  check_result ping = curl_ping_check(fixture::endpoint_of("http://[fd00:acc::15%25lo]:" + port + "/"), fixture::here());
  EXPECT_TRUE(ping.success) << ping.result;
  EXPECT_NE(shown_text(ping.result).find("curl reached [fd00:acc::15]:" + port + "."), std::string::npos) << ping.result;
  EXPECT_EQ(shown_text(ping.result).find("proxy"), std::string::npos) << ping.result;
}

// Which certificate names a host, as curl decides: the common name only
// when there is no subjectAltName at all, and a wildcard only for a whole
// label. The TLS check agrees with the real curl on each row.
TEST_F(SessionTest, CertificateNamesAsCurlDecides) {
  static const struct {
    const char* name;
    const char* host;
    fixture::key_and_cert cert;
    bool valid;
  } cases[] = {
      {"a subjectAltName of addresses only", "api.test", ca_.issue_named("api.test", "IP:127.0.0.5"), false},
      {"a partial-label wildcard", "foo.api.test", ca_.issue_named("x.test", "DNS:f*.api.test"), false},
      {"a whole-label wildcard", "foo.api.test", ca_.issue_named("x.test", "DNS:*.api.test"), true},
      {"no subjectAltName: the common name", "api.test", ca_.issue({"api.test"}, {}, -3600, 31L * 86400, false), true},
  };
  setenv("CURL_CA_BUNDLE", ca_path_.c_str(), 1);
  for (const auto& c : cases) {
    fixture::tls_server server(c.cert, "127.0.0.5", 0);
    check_result r = tls_on(c.host, server.port());
    EXPECT_EQ(r.success, c.valid) << c.name << "\n" << r.result;
    fixture::launch l;
    l.argv = {"curl", "-q", "-s", "-S", "-o", "/dev/null", "--max-time", "5", "--cacert", ca_path_,
              "https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/"};
    fixture::run_output curl = fixture::run_program(l);
    EXPECT_EQ(curl.exit_status != 60, c.valid) << c.name << ": curl " << curl.exit_status << " " << curl.err;
  }
}

// The Diagnosis block (last on the console) of a whole session.
std::string diagnosis_of(const std::string& out) {
  const std::string head = "\n--- Diagnosis ---\n";
  size_t start = out.find(head);
  if (start == std::string::npos) return "(no diagnosis block)";
  start += head.size();
  return out.substr(start, out.find("\n\n", start) - start);
}

// One whole session per rule of the diagnosis: its lines, root cause first.
// The test hosts resolve to loopback addresses, which the DNS check warns
// about, so that warning closes every block whose name resolves.
TEST_F(SessionTest, DiagnosisRules) {
  fixture::https_server misnamed(ca_.issue({"elsewhere.test"}, {}), certs_.path(), "127.0.0.6", 8443);
  add_routes(misnamed.server);
  misnamed.start();
  // A leaf sent without the intermediate that issued it.
  auto middle = ca_.intermediate("Example Intermediate CA", -3600, 20 * 86400);
  fixture::key_and_cert leaf_alone = middle->issue({"other.test"}, {});
  leaf_alone.chain_pem.clear();
  fixture::https_server unchained(leaf_alone, certs_.path(), "127.0.0.6", 8445);
  add_routes(unchained.server);
  unchained.start();
  // An address named only in the common name: curl 7.88 accepts it, and so
  // does the TLS check.
  fixture::https_server common_name(ca_.issue({}, {"127.0.0.6"}, -3600, 31L * 86400, false), certs_.path(),
                                    "127.0.0.6", 8444);
  add_routes(common_name.server);
  common_name.start();
  auto local = [](const char* host, const char* address) {
    return "\n\u26A0\uFE0F " + std::string(host) + " resolves to " + address +
           ", an address of this machine: the checks reach this machine, not a remote server (see DNS Resolution).";
  };
  const std::string api_local = local("api.test", "127.0.0.5");
  const std::string not_enforced =
      "\n\u26A0\uFE0F The endpoint answers without credentials too, so the authentication test does not show that "
      "credentials are checked (see Authentication Test).";
  static const struct {
    const char* name;
    std::string answers;
    std::string lines;
    std::map<std::string, std::optional<std::string>> env;
  } cases[] = {
      {"unknown host", "https://nowhere.test/users\nn\n4\n\n\n443\n",
       "\u274C The name nowhere.test does not exist: the resolver answers that there is no such name, so every check "
       "and request failed for that reason; check its spelling (see DNS Resolution).", {}},
      {"refused port", "https://api.test:8099/users\nn\n4\n\n\n8099\n",
       "\u274C Nothing accepts connections on api.test:8099, so every request to it failed (see Connectivity Test)." +
           api_local, {}},
      {"a certificate for another name", "https://other.test:8443/users\nn\n4\n\n\n8443\n",
       "\u274C The certificate does not cover other.test: it covers only elsewhere.test, so every https request failed; "
       "the endpoint needs a name the certificate covers, or the server a certificate that covers other.test (see SSL "
       "Certificate Validation)." + local("other.test", "127.0.0.6"), {}},
      {"a leaf sent without its intermediate", "https://other.test:8445/users\nn\n4\n\n\n8445\n",
       "\u274C The server sends its certificate without the intermediate certificate of its issuer CN=Example "
       "Intermediate CA, so every https request failed: the server must send its whole chain (if CN=Example "
       "Intermediate CA is a private authority, trust it instead) (see SSL Certificate Validation)." +
           local("other.test", "127.0.0.6"), {}},
      {"a CA file curl cannot use", "https://api.test/users\nn\n4\n\n\n443\n",
       "\u274C curl cannot use the certificates it is told to trust, from CURL_CA_BUNDLE=/nonexistent/ca.pem ([Errno 2] "
       "No such file or directory), so every https request failed: name a file of PEM certificates there, or unset "
       "it (see SSL Certificate Validation)." + api_local,
       {{"CURL_CA_BUNDLE", "/nonexistent/ca.pem"}}},
      {"404", "https://api.test/nope\nn\n4\n\n\n443\n",
       "\u274C The server answered 404 Not Found (see HTTP Status Code)." + api_local, {}},
      {"a port typed that is not the endpoint's", "https://api.test/nope\nn\n4\n\n\n81\n",
       "\u274C The server answered 404 Not Found (see HTTP Status Code).\n\u26A0\uFE0F Nothing accepts connections on "
       "api.test:81, which is not the endpoint's own port: the endpoint's requests do not use it (see Port 81 Check)." +
           api_local, {}},
      {"auth not enforced", "https://api.test/users\nn\n1\ns3cr3t-token\n\n\n443\n",
       "\u2705 The endpoint answered 200 OK in <L> s." + not_enforced + api_local, {}},
      {"credentials refused", "https://api.test/users\nn\n1\nwrong-token\n\n\n443\n",
       "\u274C The server refused the credentials with 401 Unauthorized, though it answers 200 OK without credentials "
       "(see Authentication Test)." + api_local, {}},
      {"credentials required and accepted", "https://api.test/guarded\nn\n1\ns3cr3t-token\n\n\n443\n",
       "\u2705 The endpoint answered 200 OK to the authenticated request (401 Unauthorized without credentials)." +
           api_local, {}},
      {"credentials required and refused", "https://api.test/guarded\nn\n1\nwrong-token\n\n\n443\n",
       "\u274C The server refused the credentials with 401 Unauthorized (see Authentication Test)." + api_local, {}},
      {"the authenticated request fails", "https://api.test/guarded\nn\n1\nbreaks-it\n\n\n443\n",
       "\u274C The server answered 401 Unauthorized (see HTTP Status Code).\n\u274C The authenticated request was "
       "answered with 500 Internal Server Error (see Authentication Test)." + api_local, {}},
      {"CORS refused", "https://api.test/plain\nn\n4\nhttps://front.example\n\n443\n",
       "\u274C A browser at https://front.example cannot read the answers: it carries no Access-Control-Allow-Origin "
       "header (see CORS Header Check)." + api_local, {}},
      {"preflight refused", "https://api.test/users\nn\n2\nk-1\n1\nx-token\nhttps://front.example\n\n443\n",
       "\u274C A browser at https://front.example would not send the request with the chosen credentials: the "
       "preflight (OPTIONS) for its x-token header does not list x-token in Access-Control-Allow-Headers (see CORS "
       "Header Check)." + not_enforced + api_local +
           "\n\u26A0\uFE0F A browser at https://front.example would be refused requests with credentials (cookies or "
           "HTTP authentication) (see CORS Header Check).", {}},
      {"a redirect", "https://api.test/moved\nn\n4\n\n\n443\n",
       "\u26A0\uFE0F The endpoint answers with a redirect to "
       "https://api.test/users: the checks looked at the redirect, not at its target; followed as curl -L does, the "
       "redirects end at https://api.test/users with 200 OK (see HTTP Status Code)." +
           api_local, {}},
      {"an address named only in the common name", "https://127.0.0.6:8444/users\nn\n4\n\n\n8444\n",
       "\u2705 No problem found: the endpoint answered 200 OK in <L> s.", {}},
      {"plain HTTP", "http://api.test/users\nn\n4\n\n\n80\n",
       "\u2705 The endpoint answered 200 OK in <L> s.\n\u26A0\uFE0F The endpoint is plain HTTP: its requests, and any "
       "credentials they carry, travel unencrypted (see SSL Certificate Validation)." + api_local, {}},
      {"all healthy, but on this machine", "https://api.test/users\nn\n4\n\n\n443\n",
       "\u2705 The endpoint answered 200 OK in <L> s." + api_local, {}},
  };
  for (const auto& c : cases) {
    fixture::run_output r = run(c.answers, "", c.env);
    EXPECT_EQ(r.exit_status, 0) << c.name;
    EXPECT_EQ(normalize(diagnosis_of(r.out)), c.lines) << c.name << "\n" << r.out;
    // The text report carries it as its last section.
    EXPECT_TRUE(normalize(r.out).ends_with("\n### Diagnosis\n" + c.lines + "\n")) << c.name;
  }
}

// A host whose packets are dropped: every connection waits its 5 seconds,
// and the diagnosis says so once.
TEST_F(SessionTest, DiagnosisOfADeadHost) {
  auto start = std::chrono::steady_clock::now();
  fixture::run_output r = run("http://dead.test/users\nn\n4\n\n\n80\n");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(diagnosis_of(r.out),
            "\u274C dead.test:80 accepts no connections within 5 seconds (a firewall may drop the packets), so every "
            "request to it failed (see Connectivity Test).\n\u26A0\uFE0F The endpoint is plain HTTP: its requests, "
            "and any credentials they carry, travel unencrypted (see SSL Certificate Validation).")
      << r.out;
  // Port, TLS and six curl runs of 5 seconds each.
  EXPECT_LT(took, std::chrono::seconds(50));
}

// A ~/.curlrc that would change every request: curl runs with -q, so the
// results are those of the commands as written, and the Connectivity block
// says that the file is not read.
TEST_F(SessionTest, CurlConfigurationFileIsNotRead) {
  fixture::write_file(certs_.path(), ".curlrc", "fail\nlocation\ninsecure\n");
  // Trusted by nothing: with "insecure" read, curl would pass.
  fixture::run_output moved = run("https://api.test/moved\nn\n4\n\n\n443\n", "",
                                  {{"CURL_CA_BUNDLE", "/nonexistent"}, {"SSL_CERT_FILE", "/nonexistent"}});
  EXPECT_NE(moved.out.find("\u274C curl connectivity test failed."), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find("\ncurl's configuration file " + certs_.path() +
                           "/.curlrc is not read by these checks: they run curl with -q, so that its requests are the "
                           "ones shown here.\n"),
            std::string::npos)
      << moved.out;
  // Without "location" the 302 stays a 302; without "fail" a 401 is an answer.
  fixture::run_output plain = run("http://api.test/moved\nn\n4\n\n\n80\n");
  EXPECT_NE(plain.out.find("\n--- HTTP Status Code ---\nHTTP Status Code: 302 Found\n"), std::string::npos)
      << plain.out;
  fixture::run_output locked = run("http://api.test/locked\nn\n1\ntok\n\n\n80\n");
  EXPECT_NE(locked.out.find("\u274C Authentication failed: Unauthorized (HTTP 401)."), std::string::npos)
      << locked.out;
  fs::remove(certs_.path() + "/.curlrc");
}

// The name is looked up once, by the DNS check: the port and TLS checks go
// on with the addresses they are given, not the resolver's answer of the
// moment. Given only 127.0.0.9 for api.test, which the test's hosts file
// maps to 127.0.0.5, they reach 127.0.0.9.
TEST_F(SessionTest, TheNameIsLookedUpOnce) {
  fixture::tls_server server(ca_.issue({"api.test"}, {}), "127.0.0.9", 0);
  resolved_host given;
  given.ascii = "api.test";
  sockaddr_storage address{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  v4->sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, "127.0.0.9", &v4->sin_addr), 1);
  given.addresses.push_back(address);
  const check_result port = check_open_port("api.test", given, server.port());
  EXPECT_TRUE(port.success) << port.result;
  setenv("CURL_CA_BUNDLE", ca_path_.c_str(), 1);
  const check_result tls = tls_on("api.test", given, server.port());
  EXPECT_TRUE(tls.success) << tls.result;
  EXPECT_EQ(server.server_name(), "api.test");
}

// Names with more than one address: every address is tried at once, and
// the checks agree with where curl connects.
TEST_F(SessionTest, EveryAddressIsTried) {
  // Listening on ::1 alone, as a local dev server often does.
  fixture::raw_server v6(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), "::1");
  const std::string port = std::to_string(v6.port());
  for (const char* name : {"localhost", "dual.test"}) {
    check_result open = check_open_port(name, v6.port());
    EXPECT_TRUE(open.success) << open.result;
    // In the resolver's order, which prefers ::1.
    EXPECT_EQ(shown_text(open.result), "\u2705 Port " + port + " is OPEN on " + name + ".\n[::1]: open\n127.0.0.1: refused")
        << open.result;
    check_result ping = curl_ping_check(fixture::endpoint_of(std::string("http://") + name + ":" + port + "/"), fixture::here());
    EXPECT_NE(shown_text(ping.result).find("\ncurl reached [::1]:" + port + "."), std::string::npos) << ping.result;
    EXPECT_EQ(shown_text(ping.result).find("proxy"), std::string::npos) << ping.result;
  }
  // Of dual.test's addresses, ::1 drops the packets while 127.0.0.1 answers:
  // the port is open, and the address that fails is a fact of its own,
  // which the Diagnosis warns about for the endpoint's port only.
  {
    fixture::unanswered_port dropping("::1");
    fixture::raw_server answering(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
                                  "127.0.0.1", dropping.port());
    check_result half = check_open_port("dual.test", dropping.port(), std::chrono::seconds(1));
    EXPECT_TRUE(half.success) << half.result;
    ASSERT_EQ(half.facts.size(), 1u) << half.result;
    EXPECT_EQ(half.facts.front().kind, finding::address_unanswered);
    EXPECT_EQ(shown_text(half.facts.front().detail), "[::1] (no answer)");
    diagnosed_section port_section{check_id::port, "Port Check", half};
    const std::string warning =
        "\u26A0\uFE0F dual.test has addresses that fail on its port while another accepts: [::1] (no answer); a "
        "client that does not go on to the next address fails there (see Port Check).";
    for (bool endpoint_port : {true, false}) {
      port_section.result.facts.front().endpoint_port = endpoint_port;
      const std::string lines = shown_text(diagnose({{port_section}, "dual.test", false, ""}).result);
      EXPECT_EQ(lines.find(warning) != std::string::npos, endpoint_port) << lines;
    }
  }
  // The TLS check goes on with the address that accepted: dual.test's
  // second.
  fixture::tls_server second(ca_.issue({"dual.test"}, {}), "127.0.0.1", 0);
  setenv("CURL_CA_BUNDLE", ca_path_.c_str(), 1);
  check_result tls = tls_on("dual.test", second.port());
  EXPECT_TRUE(tls.success) << tls.result;
  EXPECT_NE(shown_text(tls.result).find("\n  - Address: 127.0.0.1"), std::string::npos) << tls.result;
  EXPECT_EQ(second.server_name(), "dual.test");
  // Addresses that fail in different ways: each is named with its own
  // outcome, and neither "refused" nor "no answer" stands for the host.
  const int closed = fixture::free_port();
  check_result mixed = check_open_port("mixed.test", closed);
  EXPECT_FALSE(mixed.success);
  EXPECT_NE(shown_text(mixed.result).find("\n198.51.100.7: unreachable"), std::string::npos) << mixed.result;
  EXPECT_NE(shown_text(mixed.result).find("\n127.0.0.1: refused"), std::string::npos) << mixed.result;
  EXPECT_TRUE(mixed.facts.empty()) << mixed.result;
  // Twenty-two addresses, more than are tried at once: every one is tried,
  // the last one listening included, and each has its line.
  for (int listening : {10, 22}) {
    fixture::raw_server one(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
                            "127.0.1." + std::to_string(listening));
    check_result many = check_open_port("many.test", one.port());
    EXPECT_TRUE(many.success) << many.result;
    std::string expected = "\u2705 Port " + std::to_string(one.port()) + " is OPEN on many.test.";
    for (int i = 1; i <= 22; ++i) {
      expected += "\n127.0.1." + std::to_string(i) + (i == listening ? ": open" : ": refused");
    }
    EXPECT_EQ(shown_text(many.result), expected);
  }
  // curl tries the addresses one after another and spends about half a
  // second on each refused one, so within its 5-second connect bound it
  // reaches the third.
  fixture::raw_server third(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
                            "127.0.1.3");
  check_result ping = curl_ping_check(fixture::endpoint_of("http://many.test:" + std::to_string(third.port()) + "/"), fixture::here());
  EXPECT_TRUE(ping.success) << ping.result;
  EXPECT_NE(shown_text(ping.result).find("curl reached 127.0.1.3:"), std::string::npos) << ping.result;
}

// Thirty-nine addresses that refuse before the one that accepts: curl's
// 5-second connect limit runs out on the refusals, and the Diagnosis says
// so, not that a firewall drops packets.
TEST_F(SessionTest, ConnectLimitOverManyAddresses) {
  fixture::raw_server last(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
                           "127.0.2.40");
  const std::string port = std::to_string(last.port());
  check_result open = check_open_port("crowd.test", last.port());
  for (fact& f : open.facts) f.endpoint_port = true;
  check_result ping = curl_ping_check(fixture::endpoint_of("http://crowd.test:" + port + "/"), fixture::here());
  ASSERT_FALSE(ping.success) << ping.result;
  diagnosis_input in{{{check_id::connectivity, "Connectivity Test", ping}, {check_id::port, "Port Check", open}},
                     "crowd.test", false, "http://crowd.test"};
  const std::string lines = shown_text(diagnose(in).result);
  EXPECT_TRUE(lines.starts_with("\u274C curl's 5-second limit for making a connection ran out before it reached an "
                                "address that accepts: 39 addresses of crowd.test refuse connections on its port and "
                                "curl tries them one after another (127.0.2.40 accepts), so every request failed"))
      << lines;
  EXPECT_EQ(lines.find("firewall"), std::string::npos) << lines;
}

}  // namespace
}  // namespace velmaro
