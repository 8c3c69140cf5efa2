#include "checks/cors.h"
#include "checks/http_probes.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "checks/proxy.h"
#include "curl/failure_text.h"
#include "report/diagnosis.h"
#include "common/output_edge.h"
#include "common/secrets.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "support/endpoint.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "support/tls_fixture.h"

namespace velmaro {
namespace {

// Every probe runs the real curl against a real server on loopback.
class HttpProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int code : {200, 201, 204, 301, 302, 308, 404, 405, 418, 422, 429, 500, 503}) {
      server_.server.Get("/status/" + std::to_string(code), [code](const httplib::Request&, httplib::Response& res) {
        res.status = code;
        if (code == 301 || code == 302) res.set_header("Location", "/status/200");
        if (code != 204) res.set_content("body", "text/plain");
      });
    }
    server_.server.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Agent", req.get_header_value("User-Agent"));
      res.set_header("X-Trace", "abc");
      res.set_content("ok", "text/plain");
    });
    server_.server.Get("/cors", [](const httplib::Request& req, httplib::Response& res) {
      std::string mode = req.get_param_value("mode");
      std::string origin = req.get_header_value("Origin");
      if (mode == "star") {
        res.set_header("Access-Control-Allow-Origin", "*");
      } else if (mode == "echo") {
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Access-Control-Allow-Credentials", "true");
        res.set_header("Access-Control-Allow-Methods", "GET, POST");
        res.set_header("Access-Control-Allow-Headers", "X-Api-Key: weird");
        res.set_header("Access-Control-Max-Age", "600");
        res.set_header("Access-Control-Expose-Headers", "X-Trace");
      } else if (mode == "reflect") {
        res.set_header("Access-Control-Allow-Origin", origin);
      } else if (mode == "nullcred") {
        res.set_header("Access-Control-Allow-Origin", "null");
        res.set_header("Access-Control-Allow-Credentials", "true");
      } else if (mode == "twice") {
        res.set_header("Access-Control-Allow-Methods", "GET");
        res.set_header("Access-Control-Allow-Methods", "POST");
        res.set_header("Access-Control-Allow-Origin", "https://*.example.com");
        res.set_header("Access-Control-Allow-Origin", "*");
      }
      res.set_content("ok", "text/plain");
    });
    server_.start();
  }

  fixture::http_server server_;
};

TEST_F(HttpProbesTest, StatusCodes) {
  static const struct {
    int code;
    std::string text;
  } cases[] = {
      {200, "\u2705 HTTP Status Code: 200 OK"},
      {201, "\u2705 HTTP Status Code: 201 Created"},
      {204, "\u2705 HTTP Status Code: 204 No Content"},
      {301, "HTTP Status Code: 301 Moved Permanently"},
      {302, "HTTP Status Code: 302 Found"},
      {308, "HTTP Status Code: 308 Permanent Redirect"},
      {404, "\u274C HTTP Status Code: 404 Not Found"},
      {405, "\u274C HTTP Status Code: 405 Method Not Allowed"},
      {418, "\u274C HTTP Status Code: 418 Unknown Status"},
      {422, "\u274C HTTP Status Code: 422 Unprocessable Content"},
      {429, "\u26A0\uFE0F HTTP Status Code: 429 Too Many Requests"},
      {500, "\u274C HTTP Status Code: 500 Internal Server Error"},
      {503, "\u274C HTTP Status Code: 503 Service Unavailable"},
  };
  // A redirect names its target, the relative Location resolved against the
  // endpoint.
  // One more request follows the redirects as curl -L does.
  const std::string redirect = "\nThe answer redirects to " + server_.url("/status/200") +
                               "; this check does not follow redirects.\nFollowed as curl -L does, the redirect "
                               "ends at " + server_.url("/status/200") + " with 200 OK.";
  for (const auto& c : cases) {
    check_result r = check_status_code(fixture::endpoint_of(server_.url("/status/" + std::to_string(c.code))), fixture::here());
    // An error's body follows, on its first line.
    const std::string body = c.code >= 400 ? "\nThe body begins: body" : "";
    EXPECT_EQ(shown_text(r.result), c.text + (c.code == 301 || c.code == 302 ? redirect : "") + body);  // 308 has no Location here
    EXPECT_TRUE(r.success) << c.code;
  }
}

// The first line of an error's body that is not blank, through the output
// edge: cut at 200 characters after masking, control bytes shown escaped.
// A body larger than the file kept for it still gives its status, and the
// file is gone afterwards.
TEST(StatusBodyTest, FirstLineOfAnErrorsBody) {
  fixture::temp_dir tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  secrets::remember("s3cr3t-token-42");
  std::string body;
  fixture::raw_server server([&](fixture::raw_server& s, int fd) {
    s.send(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body);
  });
  const std::string long_line(300, 'x');
  static const struct {
    const char* name;
    std::string body;
    std::string line;  // after "The body begins: "; empty for no line
  } cases[] = {
      {"one line", "db connection refused\nstack trace", "db connection refused"},
      {"blank lines first, CR LF", "\r\n  \r\nMaintenance until 11:00\r\nmore", "Maintenance until 11:00"},
      {"cut at 200 characters", long_line, std::string(200, 'x')},
      {"a secret in it", "bad token s3cr3t-token-42 given", "bad token **** given"},
      {"a control byte", "evil\x1b[2J line", "evil\\x1b[2J line"},
      {"only blanks", " \n\t\n", ""},
      {"larger than the file kept", "too big\n" + std::string(70 * 1024, 'y'), "too big"},
  };
  for (const auto& c : cases) {
    body = c.body;
    check_result r = check_status_code(fixture::endpoint_of(server.url("/")), fixture::here());
    EXPECT_TRUE(r.success) << c.name << "\n" << shown_text(r.result);
    const std::string expected = "\u274C HTTP Status Code: 500 Internal Server Error" +
                                 (c.line.empty() ? std::string() : "\nThe body begins: " + c.line);
    EXPECT_EQ(shown_text(r.result), expected) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << c.name;
  }
  secrets::forget_all();
  unsetenv("TMPDIR");
}

// What an answer says of itself, read through curl's write-out: when to try
// again (Retry-After, then RateLimit-Reset or X-RateLimit-Reset with units),
// the front end a gateway's or an edge's status comes from, an HTML error
// page's title, and an HTML page where an API answers with data; each
// line's fact, and the Diagnosis line it gives.
TEST(StatusBodyTest, WhatTheAnswerSaysOfItself) {
  fixture::temp_dir tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  std::string head, body;
  fixture::raw_server server([&](fixture::raw_server& s, int fd) {
    s.send(fd, head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  });
  static const struct {
    const char* name;
    std::string head, body;
    std::string line;       // the line after the status line
    finding kind;           // the fact it gives
    std::string diagnosis;  // the Diagnosis line it gives (with no authentication)
  } cases[] = {
      {"Retry-After in seconds", "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 30\r\n", "",
       "The server asks to be tried again after 30 seconds (Retry-After).", finding::retry_after,
       "\u26A0\uFE0F The server answered 429 Too Many Requests and asks to be tried again after 30 seconds "
       "(Retry-After) (see HTTP Status Code)."},
      {"Retry-After as a date", "HTTP/1.1 503 Service Unavailable\r\nRetry-After: Fri, 18 Dec 2026 10:00:00 GMT\r\n",
       "", "The server asks to be tried again after Fri, 18 Dec 2026 10:00:00 GMT (Retry-After).",
       finding::retry_after, ""},
      {"a rate limit used up", "HTTP/1.1 429 Too Many Requests\r\nRateLimit-Remaining: 0\r\nRateLimit-Reset: 20\r\n", "",
       "The server asks to be tried again after 20 seconds (RateLimit-Reset).", finding::retry_after, ""},
      {"a rate limit's reset as a Unix time",
       "HTTP/1.1 403 Forbidden\r\nX-RateLimit-Remaining: 0\r\nX-RateLimit-Reset: 1797588000\r\n", "",
       "The server asks to be tried again after the time 2026-12-18 10:00:00 UTC (X-RateLimit-Reset).",
       finding::retry_after, ""},
      {"a gateway's 502", "HTTP/1.1 502 Bad Gateway\r\nServer: nginx/1.24\r\nVia: 1.1 edge-proxy\r\n", "",
       "The answer names the front end that gave it (Server: nginx/1.24; Via: 1.1 edge-proxy).",
       finding::gateway_status,
       "\u274C The server answered 502 Bad Gateway: the gateway in front (nginx/1.24, via 1.1 edge-proxy) got no valid "
       "answer from the server behind it (see HTTP Status Code)."},
      {"an edge's refusal", "HTTP/1.1 403 Forbidden\r\nServer: cloudflare\r\nContent-Type: text/plain\r\n",
       "error code: 1020", "The answer names the front end that gave it (Server: cloudflare).", finding::edge_refusal,
       "\u274C The server answered 403 Forbidden: the edge in front of the API (cloudflare) refused the request, not "
       "the API itself; its body begins: error code: 1020 (see HTTP Status Code)."},
      {"an HTML error page", "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n",
       "<!DOCTYPE html>\n<html><head><TITLE>\n  Database\n unavailable </title></head></html>",
       "The page's title: Database unavailable", finding::error_body,
       "\u274C The server answered 500 Internal Server Error; its page's title is Database unavailable (see HTTP "
       "Status Code)."},
      {"an HTML page for an API", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n",
       "<html><title>My App</title></html>",
       "The answer is an HTML page (text/html; charset=utf-8), titled My App, where an API answers with data: a web "
       "server or a single-page app may answer every path with its page.",
       finding::html_answer,
       "\u26A0\uFE0F The endpoint answered with an HTML page (text/html; charset=utf-8), where an API answers with "
       "data: a web server or a single-page app may answer every path with its page; check the URL's path (see HTTP "
       "Status Code)."},
  };
  for (const auto& c : cases) {
    head = c.head;
    body = c.body;
    check_result r = check_status_code(fixture::endpoint_of(server.url("/")), fixture::here());
    const std::string shown = shown_text(r.result);
    EXPECT_NE(shown.find("\n" + c.line), std::string::npos) << c.name << "\n" << shown;
    bool found = false;
    for (const fact& f : r.facts) found = found || f.kind == c.kind;
    EXPECT_TRUE(found) << c.name;
    if (!c.diagnosis.empty()) {
      diagnosis_input in{{{check_id::status, "HTTP Status Code", r}}, "h.test", false, "https://h.test"};
      EXPECT_NE(shown_text(diagnose(in).result).find(c.diagnosis), std::string::npos)
          << c.name << "\n" << shown_text(diagnose(in).result);
    }
  }
  unsetenv("TMPDIR");
}

// A run of identical interim answers is shown once, with its count.
TEST(HeadersTest, RunsOfInterimAnswersAreCounted) {
  std::string interim;
  for (int i = 0; i < 300; ++i) interim += "HTTP/1.1 102 Processing\r\n\r\n";
  fixture::raw_server server(fixture::raw_server::fixed(interim + "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" +
                                                        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  check_result r = check_headers(fixture::endpoint_of(server.url("/")), fixture::here());
  EXPECT_EQ(shown_text(r.result),
            "\u2705 HTTP Headers retrieved:\nHTTP/1.1 102 Processing\n(the same interim answer 300 times in a row)\n\n"
            "HTTP/1.1 103 Early Hints\nLink: </a.css>\n\nHTTP/1.1 200 OK\nContent-Length: 2");
}

// Every exit code curl documents is read as a value of its own or as
// curl's own message; a number it does not document is said to be one.
TEST(FailureTextTest, EveryDocumentedExitCode) {
  static const struct {
    int code;
    curl_exit exit;
  } cases[] = {
      {0, curl_exit::ok},           {6, curl_exit::host_not_resolved}, {28, curl_exit::timed_out},
      {55, curl_exit::send_error},  {97, curl_exit::proxy_handshake},  {18, curl_exit::own_message},
      {47, curl_exit::own_message}, {99, curl_exit::own_message},      {20, curl_exit::undocumented},
      {24, curl_exit::undocumented}, {100, curl_exit::undocumented},   {-1, curl_exit::undocumented},
  };
  for (const auto& c : cases) EXPECT_EQ(curl_exit_of(c.code), c.exit) << c.code;
  int documented = 0;
  for (int code = 0; code < 100; ++code) documented += curl_exit_of(code) != curl_exit::undocumented;
  // The 83 codes of curl 7.88's manual page, and 97 to 99 of libcurl's.
  EXPECT_EQ(documented, 86);
}

// An http:// request answered with nothing HTTP (no status line, not a
// byte, a reset) is what a TLS server does: those codes start the probe for
// TLS on the port; a refusal or a time-out does not.
TEST(FailureTextTest, PlainRequestRefused) {
  for (int code : {1, 52, 56}) EXPECT_TRUE(plain_request_refused(code)) << code;
  for (int code : {0, 6, 7, 28, 35, 60}) EXPECT_FALSE(plain_request_refused(code)) << code;
}

// Where a request through a proxy stopped, from curl's exit code, its
// CONNECT answer, whether it connected and whether the proxy is https://:
// only what happened at the proxy is the proxy's.
TEST(FailureTextTest, ProxyStops) {
  static const struct {
    int exit, connect_code;
    bool connected, https_proxy;
    proxy_stop stop;
  } cases[] = {
      {5, 0, false, false, proxy_stop::not_resolved},
      {7, 0, false, false, proxy_stop::unreachable},
      {28, 0, false, false, proxy_stop::dropped},
      // Time ran out after the proxy had connected: the endpoint was slow.
      {28, 0, true, false, proxy_stop::none},
      {28, 200, true, false, proxy_stop::none},
      {56, 403, true, false, proxy_stop::tunnel_refused},
      {56, 407, true, false, proxy_stop::auth_required},
      {56, 200, true, false, proxy_stop::none},
      {35, 0, true, true, proxy_stop::tls_refused},
      {60, 0, true, true, proxy_stop::tls_refused},
      {35, 200, true, false, proxy_stop::tunnel_closed},
      // The endpoint's own certificate, through a tunnel the proxy granted.
      {60, 200, true, false, proxy_stop::none},
      {60, 200, true, true, proxy_stop::none},
      // A SOCKS proxy's failed handshake stops at the proxy.
      {97, 0, true, false, proxy_stop::handshake_failed},
      // What the endpoint answered, or did not, through the proxy.
      {0, 200, true, false, proxy_stop::none},
      {1, 0, true, false, proxy_stop::none},
      {6, 0, true, false, proxy_stop::none},
      {52, 200, true, false, proxy_stop::none},
      {23, 0, true, false, proxy_stop::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_stop_of(c.exit, c.connect_code, c.connected, c.https_proxy), c.stop)
        << c.exit << " " << c.connect_code << " " << c.connected << " " << c.https_proxy;
  }
}

TEST(StatusMessageTest, PrefixRulesAndUnregisteredCodes) {
  static const struct {
    const char* code;
    const char* text;
  } cases[] = {
      {"100", "HTTP Status Code: 100 Continue"},
      {"306", "HTTP Status Code: 306 Unknown Status"},  // registered as unused
      {"418", "\u274C HTTP Status Code: 418 Unknown Status"},
      {"499", "\u274C HTTP Status Code: 499 Unknown Status"},
      {"2xx", "\u2705 HTTP Status Code: 2xx Unknown Status"},
      {"000", "HTTP Status Code: 000 Unknown Status"},
      {"504", "\u274C HTTP Status Code: 504 Gateway Timeout"},
      {"511", "\u274C HTTP Status Code: 511 Network Authentication Required"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_text(status_code_message(c.code)), c.text) << c.code;
}

TEST_F(HttpProbesTest, ConnectivitySucceedsWhateverTheStatus) {
  // The check writes nothing itself; the session announces it.
  ::testing::internal::CaptureStdout();
  check_result ok = curl_ping_check(fixture::endpoint_of(server_.url("/status/404")), fixture::here());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(shown_text((ok.result)), "\u2705 API connectivity test successful.\ncurl reached 127.0.0.1:" +
                           std::to_string(server_.port()) + ".");
  EXPECT_TRUE(ok.success);
}

TEST_F(HttpProbesTest, HeadersAsReceived) {
  check_result r = check_headers(fixture::endpoint_of(server_.url("/headers")), fixture::here());
  ASSERT_TRUE(r.success);
  EXPECT_TRUE(shown_text(r.result).starts_with("\u2705 HTTP Headers retrieved:\nHTTP/1.1 200 OK\n")) << shown_text(r.result);
  EXPECT_NE(shown_text(r.result).find("\nX-Agent: Mozilla/5.0 (API Tool)\n"), std::string::npos) << shown_text(r.result);
  EXPECT_NE(shown_text(r.result).find("\nX-Trace: abc"), std::string::npos);
  EXPECT_EQ(shown_text(r.result).find('\r'), std::string::npos);
  EXPECT_NE(shown_text(r.result).back(), '\n');
}

TEST_F(HttpProbesTest, RedirectIsNotFollowed) {
  check_result r = check_headers(fixture::endpoint_of(server_.url("/status/301")), fixture::here());
  EXPECT_TRUE(shown_text(r.result).starts_with("\u2705 HTTP Headers retrieved:\nHTTP/1.1 301 Moved Permanently\n"));
  EXPECT_EQ(shown_text(r.result).find("200 OK"), std::string::npos);
}

// The latency line, then the request's phases as differences of curl's
// times, which add up to the total within rounding; TLS only for https.
void expect_phases_add_up(const check_result& r, bool tls) {
  std::smatch m;
  const std::string phase = " ([0-9]+\\.[0-9]{3}) s";
  const std::string pattern = "\u2705 Latency: ([0-9]+\\.[0-9]{3}) seconds\nDNS" + phase + " \u00B7 connect" + phase +
                              (tls ? " \u00B7 TLS" + phase : std::string()) + " \u00B7 server" + phase +
                              " \u00B7 transfer" + phase;
  const std::string shown = shown_text(r.result);
  ASSERT_TRUE(std::regex_match(shown, m, std::regex(pattern))) << shown;
  double sum = 0;
  for (size_t i = 2; i < m.size(); ++i) sum += std::stod(m[i]);
  EXPECT_NEAR(sum, std::stod(m[1]), 0.006) << shown_text(r.result);
}

TEST_F(HttpProbesTest, Latency) {
  check_result r = measure_latency(fixture::endpoint_of(server_.url("/status/200")), fixture::here());
  EXPECT_TRUE(r.success);
  expect_phases_add_up(r, false);
}

TEST(LatencyMessageTest, Table) {
  static const struct {
    const char* in;
    std::string out;
    bool ok;
  } cases[] = {
      {"0.1234567", "\u2705 Latency: 0.123 seconds", true},
      {"0.1236", "\u2705 Latency: 0.124 seconds", true},
      {"1.5", "\u2705 Latency: 1.500 seconds", true},
      {"2", "\u2705 Latency: 2.000 seconds", true},
      {" 1e-3 ", "\u2705 Latency: 0.001 seconds", true},
      {"+0.5", "\u2705 Latency: 0.500 seconds", true},
      {"-0.0004", "\u2705 Latency: -0.000 seconds", true},
      // 2^256: more digits than a small fixed buffer holds, and exact in a double.
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936",
       "\u2705 Latency: 115792089237316195423570985008687907853269984665640564039457584007913129639936.000 seconds",
       true},
      {"", "\u274C Latency measurement returned invalid value.", false},
      {"inf", "\u274C Latency measurement returned invalid value.", false},
      {"nan", "\u274C Latency measurement returned invalid value.", false},
      {"-inf", "\u274C Latency measurement returned invalid value.", false},
      {"+-5", "\u274C Latency measurement returned invalid value.", false},
      {"1e", "\u274C Latency measurement returned invalid value.", false},
      {"1.2.3", "\u274C Latency measurement returned invalid value.", false},
      {"0x1p3", "\u274C Latency measurement returned invalid value.", false},
      {"1e400", "\u274C Latency measurement returned invalid value.", false},
      {"0,5", "\u274C Latency measurement returned invalid value.", false},
      {"abc", "\u274C Latency measurement returned invalid value.", false},
  };
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(shown_text(latency_message(c.in, &ok)), c.out) << c.in;
    EXPECT_EQ(ok, c.ok) << c.in;
  }
}

const std::string may_read = "\u2705 A browser at https://front.example may read this response: ";
const std::string may_not_read = "\u274C A browser at https://front.example cannot read this response: ";
const std::string no_credentials =
    "\u26A0\uFE0F A request with credentials (cookies or HTTP authentication) would be refused: ";
const std::string wildcard_note = "\u26A0\uFE0F Wildcard origin (*) means credentials won't be accepted.";

TEST_F(HttpProbesTest, Cors) {
  static const struct {
    const char* mode;
    std::string text;
  } cases[] = {
      // The wildcard note says it once: the verdict does not repeat it.
      {"star", "Relevant CORS headers:\nAccess-Control-Allow-Origin: *\n" + wildcard_note + "\n" + may_read +
                   "Access-Control-Allow-Origin allows every origin (*)."},
      // The server sends its headers sorted by name; they are listed as received.
      {"echo", "Relevant CORS headers:\nAccess-Control-Allow-Credentials: true\n"
               "Access-Control-Allow-Headers: X-Api-Key: weird\nAccess-Control-Allow-Methods: GET, POST\n"
               "Access-Control-Allow-Origin: https://front.example\n" +
                   may_read + "Access-Control-Allow-Origin allows it.\n\u26A0\uFE0F Any web site can read this API's "
                   "answers with its visitors' cookies: the server allows https://velmaro-check.invalid, an origin "
                   "nobody owns, with Access-Control-Allow-Credentials: true."},
      // Any origin allowed, without credentials: a note; null with them: a warning.
      {"reflect", "Relevant CORS headers:\nAccess-Control-Allow-Origin: https://front.example\n" + may_read +
                      "Access-Control-Allow-Origin allows it.\n" + no_credentials +
                      "the response lacks Access-Control-Allow-Credentials: true.\nThe server also allows "
                      "https://velmaro-check.invalid, an origin nobody owns: any web site may read its answers, though "
                      "not with credentials."},
      {"nullcred", "Relevant CORS headers:\nAccess-Control-Allow-Credentials: true\nAccess-Control-Allow-Origin: null\n" +
                       may_not_read + "Access-Control-Allow-Origin is \"null\", which matches no page's origin but "
                       "that of a sandboxed or local document.\n\u26A0\uFE0F A page on null can read this API's "
                       "answers with its visitors' cookies: the server allows it with Access-Control-Allow-Credentials: "
                       "true (null, the origin of sandboxed frames and data: documents, which any site can make)."},
      {"twice", "Relevant CORS headers:\nAccess-Control-Allow-Methods: GET\nAccess-Control-Allow-Methods: POST\n"
                "Access-Control-Allow-Origin: https://*.example.com\nAccess-Control-Allow-Origin: *\n" +
                    wildcard_note + "\n" + may_not_read +
                    "Access-Control-Allow-Origin is sent 2 times, and a browser accepts exactly one."},
      {"none", "No relevant CORS headers found.\n" + may_not_read +
                   "it carries no Access-Control-Allow-Origin header."},
  };
  for (const auto& c : cases) {
    check_result r = check_cors(fixture::endpoint_of(server_.url(std::string("/cors?mode=") + c.mode)), fixture::origin_of("https://front.example"), {}, fixture::here());
    EXPECT_EQ(shown_text(r.result), c.text) << c.mode;
    EXPECT_TRUE(r.success);
  }
}

// A browser makes no CORS check for the endpoint's own origin: no verdict.
TEST_F(HttpProbesTest, NoVerdictForTheEndpointsOwnOrigin) {
  std::string own = "http://127.0.0.1:" + std::to_string(server_.port());
  check_result r = check_cors(fixture::endpoint_of(server_.url("/cors?mode=none")), fixture::origin_of(own), {}, fixture::here());
  EXPECT_EQ(shown_text(r.result), "No relevant CORS headers found.");
}

// curl never runs with an origin a NUL would cut short: a port where
// nothing listens would otherwise give curl's connect error.
TEST(HttpProbesFailureTest, OriginHoldingANulIsRefused) {
  using namespace std::string_literals;
  std::string url = "http://127.0.0.1:" + std::to_string(fixture::free_port()) + "/";
  check_result r = check_cors(fixture::endpoint_of(url), fixture::origin_of("https://front.example\0.evil"s), {}, fixture::here());
  EXPECT_EQ(shown_text(r.result), "\u274C Error checking CORS headers\nNothing was sent: an answer for this request holds a NUL "
                      "byte, which curl would take as the end of the value.");
  EXPECT_FALSE(r.success);
}

// The endpoint's own origin, as the check compares it with the page's: both
// serialized as a browser serializes an origin.
TEST(CorsVerdictTest, SameOrigin) {
  static const struct {
    const char* endpoint;
    const char* origin;
    bool same;
  } cases[] = {
      {"https://api.example.com/users", "https://api.example.com", true},
      {"https://api.example.com/users", "https://API.example.com:443", true},
      {"http://api.example.com:80/x", "http://api.example.com", true},
      {"https://user:pw@api.example.com:8443/", "https://api.example.com:8443", true},
      {"http://api.example.com/users", "https://api.example.com", false},
      {"https://api.example.com:8443/", "https://api.example.com", false},
      {"https://api.example.com/", "https://front.example", false},
      {"https://[::1]:8443/", "https://[::1]:8443", true},
      {"https://api.example.com/", "null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_origin(c.endpoint, true).serialized == parse_origin(c.origin, true).serialized, c.same)
        << c.endpoint << " " << c.origin;
  }
}

// Decided as a browser decides, on what a raw server sent byte for byte.
TEST(CorsVerdictTest, AsABrowserDecides) {
  static const struct {
    const char* name;
    const char* headers;
    std::string verdict;
  } cases[] = {
      {"match without credentials", "Access-Control-Allow-Origin: https://front.example\r\n",
       may_read + "Access-Control-Allow-Origin allows it.\n" + no_credentials +
           "the response lacks Access-Control-Allow-Credentials: true."},
      {"match with credentials",
       "Access-Control-Allow-Origin: https://front.example\r\nAccess-Control-Allow-Credentials: true\r\n",
       may_read + "Access-Control-Allow-Origin allows it."},
      {"mismatch", "Access-Control-Allow-Origin: https://other.example\r\n",
       may_not_read + "Access-Control-Allow-Origin allows https://other.example, not https://front.example."},
      {"none", "X-Other: 1\r\n", may_not_read + "it carries no Access-Control-Allow-Origin header."},
      {"two headers", "Access-Control-Allow-Origin: https://front.example\r\nAccess-Control-Allow-Origin: *\r\n",
       may_not_read + "Access-Control-Allow-Origin is sent 2 times, and a browser accepts exactly one."},
      {"two values", "Access-Control-Allow-Origin: https://front.example, https://other.example\r\n",
       may_not_read +
           "Access-Control-Allow-Origin holds more than one value (https://front.example, https://other.example), "
           "and a browser accepts exactly one."},
      {"null", "Access-Control-Allow-Origin: null\r\n",
       may_not_read + "Access-Control-Allow-Origin is \"null\", which matches no page's origin but that of a "
                      "sandboxed or local document.\nThe server also allows null, though not with credentials (null, "
                      "the origin of sandboxed frames and data: documents, which any site can make)."},
      {"wildcard with credentials", "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n",
       wildcard_note + "\n" + may_read + "Access-Control-Allow-Origin allows every origin (*)."},
      {"empty", "Access-Control-Allow-Origin: \r\n", may_not_read + "Access-Control-Allow-Origin is empty."},
      // One parse for the listing and the verdict, as a browser reads fields.
      {"no space after the colon", "Access-Control-Allow-Origin:https://front.example\r\n",
       "Access-Control-Allow-Origin:https://front.example\n" + may_read +
           "Access-Control-Allow-Origin allows it.\n" + no_credentials +
           "the response lacks Access-Control-Allow-Credentials: true."},
      {"space before the colon", "Access-Control-Allow-Origin : https://front.example\r\n",
       "Access-Control-Allow-Origin : https://front.example\n" + may_read +
           "Access-Control-Allow-Origin allows it.\n" + no_credentials +
           "the response lacks Access-Control-Allow-Credentials: true."},
      {"case differs", "Access-Control-Allow-Origin: https://Front.example\r\n",
       may_not_read + "Access-Control-Allow-Origin allows https://Front.example, not https://front.example."},
      // Fetch combines repeated fields with ", ": "true, true" and ", true"
      // are not "true".
      {"credentials sent twice",
       "Access-Control-Allow-Origin: https://front.example\r\nAccess-Control-Allow-Credentials: true\r\n"
       "Access-Control-Allow-Credentials: true\r\n",
       may_read + "Access-Control-Allow-Origin allows it.\n" + no_credentials +
           "the response lacks Access-Control-Allow-Credentials: true."},
      {"an empty credentials field before true",
       "Access-Control-Allow-Origin: https://front.example\r\nAccess-Control-Allow-Credentials:\r\n"
       "Access-Control-Allow-Credentials: true\r\n",
       may_read + "Access-Control-Allow-Origin allows it.\n" + no_credentials +
           "the response lacks Access-Control-Allow-Credentials: true."},
  };
  for (const auto& c : cases) {
    fixture::raw_server server(fixture::raw_server::fixed(std::string("HTTP/1.1 200 OK\r\n") + c.headers +
                                                          "Content-Length: 0\r\n\r\n"));
    check_result r = check_cors(fixture::endpoint_of(server.url("/")), fixture::origin_of("https://front.example"), {}, fixture::here());
    ASSERT_TRUE(r.success) << c.name << shown_text(r.result);
    EXPECT_TRUE(shown_text(r.result).ends_with("\n" + c.verdict)) << c.name << "\n" << shown_text(r.result);
  }
}

TEST(CorsMessageTest, LineRules) {
  // A field counts wherever a browser reads it, space after the colon or not.
  EXPECT_EQ(shown_text(cors_message("HTTP/2 200\naccess-control-allow-origin:*\naccess-control-allow-methods: GET")),
            "Relevant CORS headers:\naccess-control-allow-origin:*\naccess-control-allow-methods: GET\n"
            "\u26A0\uFE0F Wildcard origin (*) means credentials won't be accepted.");
  // Only the value "*" is the wildcard.
  EXPECT_EQ(shown_text(cors_message("Access-Control-Allow-Origin: https://*.example.com")),
            "Relevant CORS headers:\nAccess-Control-Allow-Origin: https://*.example.com");
  EXPECT_EQ(shown_text(cors_message("ACCESS-CONTROL-ALLOW-ORIGIN:  * ")),
            "Relevant CORS headers:\nACCESS-CONTROL-ALLOW-ORIGIN:  * \n"
            "\u26A0\uFE0F Wildcard origin (*) means credentials won't be accepted.");
}

// What curl writes after the final header section's blank line (chunked
// trailers) is not a header, for the listing or the verdict.
TEST(CorsMessageTest, TrailersAreNotHeaders) {
  EXPECT_EQ(shown_text(cors_message("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\nAccess-Control-Allow-Origin: https://front.example"
                         "\n\nAccess-Control-Allow-Origin: *\n")),
            "Relevant CORS headers:\nAccess-Control-Allow-Origin: https://front.example");
  fixture::raw_server chunked(fixture::raw_server::fixed(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: Access-Control-Allow-Origin\r\n\r\n"
      "2\r\nok\r\n0\r\nAccess-Control-Allow-Origin: *\r\n\r\n"));
  check_result r = check_cors(fixture::endpoint_of(chunked.url("/")), fixture::origin_of("https://front.example"), {}, fixture::here());
  EXPECT_EQ(shown_text(r.result), "No relevant CORS headers found.\n" + may_not_read +
                          "it carries no Access-Control-Allow-Origin header.");
}

// The origin goes as a browser sends it, and is compared in that form; an
// origin the user did not type gets no verdict, and text that is no origin
// none either.
TEST(CorsVerdictTest, TheOriginSent) {
  fixture::raw_server echo([](fixture::raw_server& s, int fd) {
    s.send(fd, "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: http://FRONT.test:8080\r\nContent-Length: 0\r\n\r\n");
  });
  const endpoint_url e = fixture::endpoint_of(echo.url("/"));
  const std::string listing = "Relevant CORS headers:\nAccess-Control-Allow-Origin: http://FRONT.test:8080\n";
  EXPECT_EQ(shown_text((check_cors(e, fixture::origin_of("http://FRONT.test:8080"), {}, fixture::here()).result)),
            listing + "The Origin sent is http://front.test:8080, as a browser at http://FRONT.test:8080 sends it.\n"
                      "\u274C A browser at http://front.test:8080 cannot read this response: Access-Control-Allow-Origin "
                      "allows http://FRONT.test:8080, not http://front.test:8080.");
  EXPECT_EQ(shown_text((check_cors(e, parse_origin("https://api.example", false), {}, fixture::here()).result)),
            listing + "No verdict for the default origin https://api.example: type the front end's origin at the "
                      "prompt to get one.");
  EXPECT_EQ(shown_text((check_cors(e, fixture::origin_of("front.test"), {}, fixture::here()).result)),
            listing + "front.test is not an origin (a scheme and a host, such as https://app.example.com), so no "
                      "verdict is given.");
}

// Redirects followed as a browser follows them: each hop named, a hop to
// another origin taints the Origin (null from there on), and a Location
// with credentials stops the browser.
TEST(CorsVerdictTest, Redirects) {
  fixture::raw_server target([](fixture::raw_server& s, int fd) {
    const bool null_origin = s.request_head().find("\r\nOrigin: null\r\n") != std::string::npos;
    s.send(fd, std::string("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: ") +
                   (null_origin ? "null" : "https://front.example") + "\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string to = target.url("/y");
  std::string location = to;
  fixture::raw_server start([&](fixture::raw_server& s, int fd) {
    s.send(fd, "HTTP/1.1 302 Found\r\nLocation: " + location +
                   "\r\nAccess-Control-Allow-Origin: https://front.example\r\nContent-Length: 0\r\n\r\n");
  });
  const endpoint_url e = fixture::endpoint_of(start.url("/x"));
  check_result r = check_cors(e, fixture::origin_of("https://front.example"), {}, fixture::here());
  EXPECT_TRUE(shown_text(r.result).ends_with("\nRedirect 1: 302 to " + to + "; from here on a browser sends Origin: null.\n" +
                                 may_read + "Access-Control-Allow-Origin allows it.\n" + no_credentials +
                                 "the response lacks Access-Control-Allow-Credentials: true."))
      << shown_text(r.result);
  // A page at the API's own origin: its request starts same-origin, so a
  // redirect away keeps its Origin (no null), which the target allows.
  {
    std::string own;
    fixture::raw_server away([&](fixture::raw_server& s, int fd) {
      s.send(fd, "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: " + own + "\r\nContent-Length: 0\r\n\r\n");
    });
    fixture::raw_server home([&](fixture::raw_server& s, int fd) {
      s.send(fd, "HTTP/1.1 302 Found\r\nLocation: " + away.url("/y") + "\r\nContent-Length: 0\r\n\r\n");
    });
    own = "http://127.0.0.1:" + std::to_string(home.port());
    const check_result at_home = check_cors(fixture::endpoint_of(home.url("/x")), fixture::origin_of(own), {}, fixture::here());
    EXPECT_TRUE(shown_text(at_home.result).ends_with("\nRedirect 1: 302 to " + away.url("/y") + ".\n\u2705 A browser at " +
                                                     own + " may read this response: Access-Control-Allow-Origin "
                                                     "allows it.\n" + no_credentials +
                                                     "the response lacks Access-Control-Allow-Credentials: true."))
        << shown_text(at_home.result);
  }
  // An endpoint whose URL names a user, even without a password, is one a
  // browser's fetch refuses.
  const check_result named_user =
      check_cors(fixture::endpoint_of("http://ann@127.0.0.1:" + std::to_string(start.port()) + "/x"),
                 fixture::origin_of("https://front.example"), {}, fixture::here());
  EXPECT_NE(shown_text(named_user.result).find("\n\u274C A browser at https://front.example cannot request this URL: "
                                               "the endpoint's URL carries credentials (user-info)"),
            std::string::npos)
      << shown_text(named_user.result);
  location = "http://ann:pw@127.0.0.1:" + std::to_string(target.port()) + "/y";
  r = check_cors(e, fixture::origin_of("https://front.example"), {}, fixture::here());
  EXPECT_TRUE(shown_text(r.result).ends_with("\n" + may_not_read + "at redirect 1 (302 to " + location +
                                 "), the Location carries credentials, which a browser refuses."))
      << shown_text(r.result);
}

// Chains of redirects between origins: after a hop to another origin the
// browser sends Origin: null, which the final answer must allow; every hop
// is named, a 303 is followed like the others, a cross-origin hop must pass
// the CORS check itself (and allow credentials for requests with them), the
// first hop that fails is the one named, and a chain that leaves the origin
// and comes back still ends in a verdict.
TEST(CorsVerdictTest, RedirectChains) {
  std::string allowed = "null";
  fixture::raw_server last([&](fixture::raw_server& s, int fd) {
    s.send(fd, "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: " + allowed + "\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string to_last = last.url("/z");
  std::string middle_location = to_last, middle_headers = "Access-Control-Allow-Origin: null\r\n";
  fixture::raw_server middle([&](fixture::raw_server& s, int fd) {
    s.send(fd, "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + middle_location + "\r\n" + middle_headers +
                   "Content-Length: 0\r\n\r\n");
  });
  const std::string to_middle = middle.url("/y");
  std::string first_location = to_middle, first_status = "302 Found";
  fixture::raw_server first([&](fixture::raw_server& s, int fd) {
    if (s.request_head().starts_with("GET /back ")) {
      s.send(fd, "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: " + allowed + "\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    s.send(fd, "HTTP/1.1 " + first_status + "\r\nLocation: " + first_location +
                   "\r\nAccess-Control-Allow-Origin: https://front.example\r\nAccess-Control-Allow-Credentials: true\r\n"
                   "Content-Length: 0\r\n\r\n");
  });
  const std::string back = first.url("/back");
  const std::string null_from_here = "; from here on a browser sends Origin: null.";
  const std::string allows_it = may_read + "Access-Control-Allow-Origin allows it.\n";
  static const struct {
    const char* name;
    std::string first_status, location, middle_location, middle_headers, allowed;
    std::string tail;
  } cases[] = {
      {"two hops, null allowed", "302 Found", to_middle, to_last, "Access-Control-Allow-Origin: null\r\n", "null",
       "\nRedirect 1: 302 to " + to_middle + null_from_here + "\nRedirect 2: 307 to " + to_last + ".\n" + allows_it +
           no_credentials + "the response lacks Access-Control-Allow-Credentials: true."},
      {"one hop, only the page's origin allowed", "302 Found", to_last, to_last, "", "https://front.example",
       "\nRedirect 1: 302 to " + to_last + null_from_here + "\n" + may_not_read +
           "at the final answer, Access-Control-Allow-Origin allows https://front.example, not null."},
      {"a 303, followed like the others", "303 See Other", to_last, to_last, "", "null",
       "\nRedirect 1: 303 to " + to_last + null_from_here + "\n" + allows_it + no_credentials +
           "the response lacks Access-Control-Allow-Credentials: true."},
      {"a cross-origin hop allowing every origin with credentials", "302 Found", to_middle, to_last,
       "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n",
       "null\r\nAccess-Control-Allow-Credentials: true",
       "\nRedirect 1: 302 to " + to_middle + null_from_here + "\nRedirect 2: 307 to " + to_last + ".\n" + allows_it +
           no_credentials + "at redirect 2 (307 to " + to_last + "), the answer allows every origin (*)."},
      {"two failing hops: the first is named", "302 Found", to_middle, to_last,
       "Access-Control-Allow-Origin: https://other.example\r\n", "https://other.example",
       "\nRedirect 1: 302 to " + to_middle + null_from_here + "\n" + may_not_read + "at redirect 2 (307 to " +
           to_last + "), Access-Control-Allow-Origin allows https://other.example, not null."},
      {"away and back to the first origin", "302 Found", to_middle, back, "Access-Control-Allow-Origin: null\r\n",
       "null",
       "\nRedirect 1: 302 to " + to_middle + null_from_here + "\nRedirect 2: 307 to " + back + ".\n" + allows_it +
           no_credentials + "the response lacks Access-Control-Allow-Credentials: true."},
  };
  for (const auto& c : cases) {
    first_status = c.first_status;
    first_location = c.location;
    middle_location = c.middle_location;
    middle_headers = c.middle_headers;
    allowed = c.allowed;
    check_result r = check_cors(fixture::endpoint_of(first.url("/x")), fixture::origin_of("https://front.example"), {}, fixture::here());
    EXPECT_TRUE(shown_text(r.result).ends_with(c.tail)) << c.name << "\n" << shown_text(r.result);
  }
}

// The first request, every redirect and the preflight share the check's one
// bound: slow answers cannot add up past it.
TEST(CorsVerdictTest, OneBoundForTheWholeCheck) {
  fixture::raw_server slow([](fixture::raw_server& s, int fd) {
    for (int i = 0; i < 8 && !s.stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.send(fd, "HTTP/1.1 302 Found\r\nLocation: /again\r\nAccess-Control-Allow-Origin: https://front.example\r\n"
               "Content-Length: 0\r\n\r\n");
  });
  curl_options options = fixture::here();
  options.timeout = std::chrono::milliseconds(2000);
  auto start = std::chrono::steady_clock::now();
  check_result r = check_cors(fixture::endpoint_of(slow.url("/x")), fixture::origin_of("https://front.example"),
                              "authorization", options);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(2600)) << shown_text(r.result);
  // However the time runs out (before a redirect is sent, or while curl
  // waits for it), the check's own bound is named, and no refusal.
  EXPECT_NE(shown_text(r.result).find("\n\u26A0\uFE0F No verdict for a browser at https://front.example: the CORS "
                                      "check's 2 s ran out at redirect "),
            std::string::npos)
      << shown_text(r.result);
  EXPECT_EQ(shown_text(r.result).find("\u274C"), std::string::npos) << shown_text(r.result);
  for (const fact& f : r.facts) EXPECT_NE(f.kind, finding::cors_refused);
}

// The preflight before a request with a header a browser may not send
// freely: a redirect fails it, header names compare without regard to
// case, and "*" lets the header through without credentials only.
TEST(CorsVerdictTest, Preflights) {
  std::string answer;
  fixture::raw_server server([&](fixture::raw_server& s, int fd) {
    if (s.request_head().starts_with("OPTIONS ")) {
      s.send(fd, answer);
    } else {
      s.send(fd, "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: https://front.example\r\nContent-Length: 0\r\n\r\n");
    }
  });
  const std::string may_send = "\u2705 A browser at https://front.example may send the request with its ";
  const std::string cannot_send = "\u274C A browser at https://front.example cannot send the request with its ";
  static const struct {
    const char* name;
    std::string header;
    std::string answer;
    std::string line;
  } cases[] = {
      {"answered with a redirect", "authorization",
       "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nAccess-Control-Allow-Origin: https://front.example\r\n"
       "Content-Length: 0\r\n\r\n",
       cannot_send + "authorization header: the preflight (OPTIONS) was answered with 302 Found, and only a 2xx "
                     "answer lets it through."},
      {"Authorization in capitals", "authorization",
       "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: https://front.example\r\n"
       "Access-Control-Allow-Headers: Content-Type, Authorization\r\nAccess-Control-Allow-Credentials: true\r\n\r\n",
       may_send + "authorization header: the preflight (OPTIONS) is answered with 204 and allows it."},
      {"an API key's header under *", "x-api-key",
       "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\n\r\n",
       may_send + "x-api-key header: the preflight (OPTIONS) is answered with 204 and allows it.\n\u26A0\uFE0F With "
                  "credentials (cookies or HTTP authentication) the preflight would be refused: it needs a named origin "
                  "and header list instead of *, and Access-Control-Allow-Credentials: true."},
      {"a header named beside *, with credentials", "x-api-key",
       "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: https://front.example\r\n"
       "Access-Control-Allow-Headers: *, X-Api-Key\r\nAccess-Control-Allow-Credentials: true\r\n\r\n",
       may_send + "x-api-key header: the preflight (OPTIONS) is answered with 204 and allows it."},
      {"a header let through by * alone, with a named origin and credentials", "x-api-key",
       "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: https://front.example\r\n"
       "Access-Control-Allow-Headers: *\r\nAccess-Control-Allow-Credentials: true\r\n\r\n",
       may_send + "x-api-key header: the preflight (OPTIONS) is answered with 204 and allows it.\n\u26A0\uFE0F With "
                  "credentials (cookies or HTTP authentication) the preflight would be refused: it needs a named origin "
                  "and header list instead of *."},
      {"authorization under *", "authorization",
       "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: https://front.example\r\n"
       "Access-Control-Allow-Headers: *\r\nAccess-Control-Allow-Credentials: true\r\n\r\n",
       "\u26A0\uFE0F A browser at https://front.example may or may not send the request with its authorization header: "
       "the preflight (OPTIONS) allows every header (*), which the current Chromium lets cover authorization and "
       "browsers that follow the Fetch standard do not; name authorization in Access-Control-Allow-Headers.\n"
       "\u26A0\uFE0F With credentials (cookies or HTTP authentication) the preflight would be refused: it needs a "
       "named origin and header list instead of *."},
  };
  for (const auto& c : cases) {
    answer = c.answer;
    check_result r =
        check_cors(fixture::endpoint_of(server.url("/p")), fixture::origin_of("https://front.example"), c.header, fixture::here());
    EXPECT_TRUE(shown_text(r.result).ends_with("\n" + c.line)) << c.name << "\n" << shown_text(r.result);
    // Only "*" for authorization is a warning about some browsers, not a refusal.
    bool refused = false, chromium_only = false;
    for (const fact& f : r.facts) {
      refused = refused || f.kind == finding::preflight_refused;
      chromium_only = chromium_only || f.kind == finding::preflight_chromium_only;
    }
    EXPECT_EQ(refused, c.line.starts_with(cannot_send)) << c.name;
    EXPECT_EQ(chromium_only, std::string_view(c.name) == "authorization under *") << c.name;
  }
}

TEST(CorsMessageTest, OnlyTheFinalResponseCounts) {
  EXPECT_EQ(shown_text(cors_message("HTTP/1.1 103 Early Hints\nAccess-Control-Allow-Origin: *\n\nHTTP/1.1 200 OK\n"
                         "Access-Control-Allow-Methods: GET\n")),
            "Relevant CORS headers:\nAccess-Control-Allow-Methods: GET");
  EXPECT_EQ(shown_text(cors_message("HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nAccess-Control-Allow-Origin: *")),
            "Relevant CORS headers:\nAccess-Control-Allow-Origin: *\n"
            "\u26A0\uFE0F Wildcard origin (*) means credentials won't be accepted.");
}

// Responses that misbehave, sent byte for byte by a raw server.
TEST(HostileResponseTest, HeadersAndCors) {
  static const struct {
    const char* name;
    std::string response;
    std::string headers;  // what the headers check shows after its first line
    std::string cors;
  } cases[] = {
      {"latin-1 header",
       "HTTP/1.1 200 OK\r\nX-Name: Caf\xe9\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 200 OK\nX-Name: Caf\uFFFD\nAccess-Control-Allow-Origin: *\nContent-Length: 0",
       "Relevant CORS headers:\nAccess-Control-Allow-Origin: *\n" + wildcard_note + "\n" + may_read +
           "Access-Control-Allow-Origin allows every origin (*)."},
      {"early hints",
       "HTTP/1.1 103 Early Hints\r\nAccess-Control-Allow-Origin: *\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 103 Early Hints\nAccess-Control-Allow-Origin: *\n\nHTTP/1.1 200 OK\nContent-Length: 0",
       "No relevant CORS headers found.\n" + may_not_read + "it carries no Access-Control-Allow-Origin header."},
  };
  for (const auto& c : cases) {
    fixture::raw_server server(fixture::raw_server::fixed(c.response));
    check_result headers = check_headers(fixture::endpoint_of(server.url("/")), fixture::here());
    EXPECT_EQ(shown_text((headers.result)), "\u2705 HTTP Headers retrieved:\n" + c.headers) << c.name;
    check_result cors = check_cors(fixture::endpoint_of(server.url("/")), fixture::origin_of("https://front.example"), {}, fixture::here());
    EXPECT_EQ(shown_text((cors.result)), c.cors) << c.name;
    EXPECT_TRUE(headers.success && cors.success) << c.name;
  }
}

// Lines a server hides behind a separator stay inside the line they came in:
// the CORS check never sees a header that was not sent, and the output edge
// shows the separator as an escape, so no line can be forged.
TEST(HostileResponseTest, SeparatorsDoNotMakeLines) {
  static const struct {
    const char* separator;
    const char* escape;
  } cases[] = {
      {"\v", "\\x0b"}, {"\f", "\\x0c"}, {"\r", "\\r"}, {"\x1c", "\\x1c"}, {"\x1d", "\\x1d"}, {"\x1e", "\\x1e"},
      {"\u0085", "\\u0085"}, {"\u2028", "\\u2028"}, {"\u2029", "\\u2029"},
  };
  for (const auto& c : cases) {
    std::string sep = c.separator;
    fixture::raw_server server(fixture::raw_server::fixed(
        "HTTP/1.1 200 OK\r\nX-A: a" + sep + "Access-Control-Allow-Origin: *\r\nX-C: c" + sep + "--- Latency ---" +
        sep + "\r\nContent-Length: 0\r\n\r\n"));
    check_result headers = check_headers(fixture::endpoint_of(server.url("/")), fixture::here());
    EXPECT_EQ(neutralize_controls(shown_text((headers.result))),
              std::string("\u2705 HTTP Headers retrieved:\nHTTP/1.1 200 OK\nX-A: a") + c.escape +
                  "Access-Control-Allow-Origin: *\nX-C: c" + c.escape + "--- Latency ---" + c.escape +
                  "\nContent-Length: 0")
        << c.escape;
    check_result cors = check_cors(fixture::endpoint_of(server.url("/")), fixture::origin_of("https://front.example"), {}, fixture::here());
    EXPECT_EQ(shown_text((cors.result)), "No relevant CORS headers found.\n" + may_not_read +
                               "it carries no Access-Control-Allow-Origin header.")
        << c.escape;
  }
}

TEST(HostileResponseTest, EveryLineAndFoldedValues) {
  static const struct {
    const char* name;
    std::string response;
    std::string headers;
    std::string cors;
  } cases[] = {
      // A header name may begin with "%": it is shown like any other.
      {"percent header", "HTTP/1.1 200 OK\r\n%X-Pct: 1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 200 OK\n%X-Pct: 1\nContent-Length: 0",
       "No relevant CORS headers found.\n" + may_not_read + "it carries no Access-Control-Allow-Origin header."},
      // The second half of a folded value counts: the value is not the wildcard.
      {"folded origin",
       "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: https://front.example\r\n\t *\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 200 OK\nAccess-Control-Allow-Origin: https://front.example\n\t *\nContent-Length: 0",
       "Relevant CORS headers:\nAccess-Control-Allow-Origin: https://front.example *\n" +
           may_not_read + "Access-Control-Allow-Origin allows https://front.example *, not https://front.example."},
      // A proxy's CONNECT answer, an interim response, then the final one.
      {"three blocks",
       "HTTP/1.1 103 Early Hints\r\nAccess-Control-Allow-Origin: *\r\n\r\n"
       "HTTP/1.1 103 Early Hints\r\nAccess-Control-Allow-Origin: https://front.example\r\n\r\n"
       "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Methods: GET\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 103 Early Hints\nAccess-Control-Allow-Origin: *\n\nHTTP/1.1 103 Early Hints\n"
       "Access-Control-Allow-Origin: https://front.example\n\nHTTP/1.1 200 OK\nAccess-Control-Allow-Methods: GET\n"
       "Content-Length: 0",
       "Relevant CORS headers:\nAccess-Control-Allow-Methods: GET\n" + may_not_read +
           "it carries no Access-Control-Allow-Origin header."},
  };
  for (const auto& c : cases) {
    fixture::raw_server server(fixture::raw_server::fixed(c.response));
    EXPECT_EQ(shown_text((check_headers(fixture::endpoint_of(server.url("/")), fixture::here()).result)), "\u2705 HTTP Headers retrieved:\n" + c.headers) << c.name;
    EXPECT_EQ(shown_text((check_cors(fixture::endpoint_of(server.url("/")), fixture::origin_of("https://front.example"), {}, fixture::here()).result)), c.cors) << c.name;
  }
}

TEST(CorsMessageTest, WildcardsInOtherHeadersGiveNoNote) {
  EXPECT_EQ(shown_text(cors_message("HTTP/1.1 200 OK\nAccess-Control-Allow-Headers: *\nAccess-Control-Allow-Methods: *")),
            "Relevant CORS headers:\nAccess-Control-Allow-Headers: *\nAccess-Control-Allow-Methods: *");
}

// Every curl-based check says why curl failed, in curl's own words.
TEST(HttpProbesFailureTest, RefusedPort) {
  std::string port = std::to_string(fixture::free_port());
  std::string url = "http://127.0.0.1:" + port + "/";
  std::string cause = "curl: \\(7\\) Failed to connect to 127.0.0.1 port " + port + " after [0-9]+ ms: "
                      "(Connection refused|Couldn't connect to server)";
  static const struct {
    check_result r;
    std::string first;
  } cases[] = {
      {curl_ping_check(fixture::endpoint_of(url), fixture::here()), "\u274C curl connectivity test failed\\."},
      {check_status_code(fixture::endpoint_of(url), fixture::here()), "\u274C Error retrieving HTTP Status Code"},
      {check_headers(fixture::endpoint_of(url), fixture::here()), "\u274C Failed to retrieve HTTP headers\\."},
      {measure_latency(fixture::endpoint_of(url), fixture::here()), "\u274C Error measuring latency"},
      {check_cors(fixture::endpoint_of(url), fixture::origin_of("https://x"), {}, fixture::here()), "\u274C Error checking CORS headers"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(std::regex_match(shown_text(c.r.result), std::regex(c.first + "\n" + cause))) << shown_text(c.r.result);
    EXPECT_FALSE(c.r.success);
  }
}

// A body shorter than its Content-Length: the status arrived, the body did not.
TEST(HttpProbesFailureTest, TruncatedBody) {
  fixture::raw_server server(
      fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"));
  const std::string cause = "curl: (18) transfer closed with 90 bytes remaining to read";
  EXPECT_EQ(shown_text((check_status_code(fixture::endpoint_of(server.url("/")), fixture::here()).result)),
            "\u274C Error retrieving HTTP Status Code\nHTTP 200 received, then " + cause);
  EXPECT_EQ(shown_text((curl_ping_check(fixture::endpoint_of(server.url("/")), fixture::here()).result)),
            "\u274C curl connectivity test failed.\n" + cause + "\ncurl reached 127.0.0.1:" +
                std::to_string(server.port()) + ".");
  EXPECT_EQ(shown_text((measure_latency(fixture::endpoint_of(server.url("/")), fixture::here()).result)), "\u274C Error measuring latency\n" + cause);
}

// One header line over curl's limit: curl 7.88 exits 27, "Out of memory",
// after the status line. That is a header too large, said in plain words;
// a 27 before any status line is curl's own word, the machine's memory.
TEST(HttpProbesFailureTest, OneHeaderLineOverCurlsLimit) {
  fixture::raw_server server(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nX-Big: " + std::string(110000, 'a') +
                                                        "\r\nContent-Length: 0\r\n\r\n"));
  const check_result r = check_status_code(fixture::endpoint_of(server.url("/")), fixture::here());
  EXPECT_EQ(shown_text(r.result), "\u274C Error retrieving HTTP Status Code\nHTTP 200 received, then curl: (27) Out of "
                                  "memory\nA response header was larger than curl accepts; the machine did not run out "
                                  "of memory.");
  ASSERT_FALSE(r.facts.empty());
  EXPECT_EQ(r.facts.front().kind, finding::header_too_large);

  curl_outcome no_status;
  no_status.exit_code = 27;
  no_status.cause = "curl: (27) Out of memory";
  EXPECT_EQ(failure_facts(no_status, request_kind::status, "api.test:443").front().kind, finding::curl_failed);
  EXPECT_TRUE(plain_words(no_status).empty());
}

// A body that stalls after the headers: curl's own limit, a little under the
// runner's, reports how far the transfer got and the status it received.
TEST(HttpProbesFailureTest, StalledBodySaysHowFarItGot) {
  // One connection at a time: each probe gets a server of its own.
  auto stall = [](fixture::raw_server& s, int fd) {
    s.send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello world");
    for (int i = 0; i < 100 && !s.stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  fixture::raw_server server(stall), other(stall);
  curl_options options = fixture::here();
  options.timeout = std::chrono::milliseconds(1200);
  const std::string cause =
      "curl: \\(28\\) Operation timed out after 9[0-9]{2} milliseconds with 11 out of 100 bytes received";
  check_result status = check_status_code(fixture::endpoint_of(server.url("/")), options);
  EXPECT_TRUE(std::regex_match(shown_text(status.result),
                               std::regex("\u274C Error retrieving HTTP Status Code\nHTTP 200 received, then " + cause)))
      << shown_text((status.result));
  check_result ping = curl_ping_check(fixture::endpoint_of(other.url("/")), options);
  EXPECT_TRUE(std::regex_match(shown_text(ping.result),
                               std::regex("\u274C curl connectivity test failed\\.\n\u274C Command timed out\\.\n" + cause +
                                          "\ncurl reached 127\\.0\\.0\\.1:[0-9]+\\.")))
      << shown_text((ping.result));
}

// curl's messages that say little to most readers get a line in plain
// words; headers that arrived before time ran out are shown.
TEST(HttpProbesFailureTest, PlainWordsForCrypticFailures) {
  fixture::raw_server raw_bytes(fixture::raw_server::fixed("SSH-2.0-OpenSSH_9.2\r\n"));
  EXPECT_EQ(shown_text((check_status_code(fixture::endpoint_of(raw_bytes.url("/")), fixture::here()).result)),
            "\u274C Error retrieving HTTP Status Code\ncurl: (1) Received HTTP/0.9 when not allowed\nThe server answered "
            "without an HTTP status line: another protocol, or raw bytes, answers on this port.");
  fixture::raw_server huge_header(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nX-Big: " + std::string(200000, 'a') +
                                                             "\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(shown_text((curl_ping_check(fixture::endpoint_of(huge_header.url("/")), fixture::here()).result)),
            "\u274C curl connectivity test failed.\ncurl: (27) Out of memory\nA response header was larger than curl "
            "accepts; the machine did not run out of memory.\ncurl reached 127.0.0.1:" +
                std::to_string(huge_header.port()) + ".");
  // A CA setting that names no file: curl can verify no server (77).
  const char* bundle = getenv("CURL_CA_BUNDLE");
  const std::string saved = bundle != nullptr ? bundle : "";
  setenv("CURL_CA_BUNDLE", "/nonexistent/velmaro-ca.pem", 1);
  const std::string https = "https://127.0.0.1:" + std::to_string(raw_bytes.port()) + "/";
  const check_result unusable = check_status_code(fixture::endpoint_of(https), fixture::here());
  if (bundle != nullptr) setenv("CURL_CA_BUNDLE", saved.c_str(), 1);
  else unsetenv("CURL_CA_BUNDLE");
  EXPECT_TRUE(shown_text(unusable.result).starts_with("\u274C Error retrieving HTTP Status Code\ncurl: (77) "))
      << shown_text(unusable.result);
  EXPECT_TRUE(shown_text(unusable.result).ends_with(
      "\ncurl could not use the certificates it was told to trust (CURL_CA_BUNDLE, SSL_CERT_DIR or SSL_CERT_FILE), "
      "so it can verify no server."))
      << shown_text(unusable.result);
  // Headers, then a body that never comes.
  fixture::raw_server stalled([](fixture::raw_server& s, int fd) {
    s.send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Seen: yes\r\n\r\n");
    for (int i = 0; i < 40 && !s.stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  curl_options options = fixture::here();
  options.timeout = std::chrono::milliseconds(1200);
  check_result headers = check_headers(fixture::endpoint_of(stalled.url("/")), options);
  EXPECT_TRUE(std::regex_match(shown_text((headers.result)),
                               std::regex("\u274C Failed to retrieve HTTP headers\\.\nHTTP/1\\.1 200 OK\nContent-Length: "
                                          "100\nX-Seen: yes\ncurl: \\(28\\) Operation timed out after .*")))
      << shown_text((headers.result));
}

// How far curl's connection got is evidence that its exit code 28 alone
// does not give: a connection never made (a queue full, so SYNs go
// unanswered), a TCP connection whose TLS handshake never finishes (a
// listener that never accepts), a server that accepts and answers late.
TEST(HttpProbesFailureTest, WhereCurlStoppedIsEvidence) {
  fixture::unanswered_port full;
  const std::string unanswered = "127.0.0.1:" + std::to_string(full.port());
  // The kernel completes TCP handshakes for a listener that never accepts.
  int silent_port = 0;
  unique_fd silent(fixture::listen_on("127.0.0.1", 0, &silent_port));
  const std::string stalled = "127.0.0.1:" + std::to_string(silent_port);
  fixture::raw_server late([](fixture::raw_server& s, int fd) {
    for (int i = 0; i < 30 && !s.stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  curl_options short_limit = fixture::here();
  short_limit.timeout = std::chrono::milliseconds(1200);

  // One curl at a time: the program has one child at a time. Three of these
  // wait curl's 5-s connect limit.
  const check_result ping_unanswered = curl_ping_check(fixture::endpoint_of("http://" + unanswered + "/"), fixture::here());
  const check_result latency_unanswered = measure_latency(fixture::endpoint_of("http://" + unanswered + "/"), fixture::here());
  const check_result ping_stalled = curl_ping_check(fixture::endpoint_of("https://" + stalled + "/"), fixture::here());
  const check_result ping_late = curl_ping_check(fixture::endpoint_of(late.url("/")), short_limit);
  const check_result latency_late = measure_latency(fixture::endpoint_of(late.url("/")), short_limit);

  static const struct {
    const char* name;
    const check_result* result;
    finding kind;
    request_kind request;
    std::string where;
  } cases[] = {
      {"connection never made", &ping_unanswered, finding::no_answer, request_kind::connectivity, unanswered},
      {"connection never made, latency", &latency_unanswered, finding::no_answer, request_kind::latency, unanswered},
      {"TLS handshake never finished", &ping_stalled, finding::tls_stalled, request_kind::connectivity, stalled},
      {"a slow server is no firewall", &ping_late, finding::timed_out, request_kind::connectivity, ""},
      {"a slow server is no firewall, latency", &latency_late, finding::timed_out, request_kind::latency, ""},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result->facts.empty()) << c.name << "\n" << c.result->result;
    const fact& f = c.result->facts.front();
    EXPECT_EQ(f.kind, c.kind) << c.name << "\n" << c.result->result;
    EXPECT_EQ(f.request, c.request) << c.name;
    if (!c.where.empty()) {
      EXPECT_EQ(f.where, c.where) << c.name;
    }
    if (f.kind != finding::timed_out) {
      EXPECT_EQ(f.curl_exit, 28) << c.name;
    }
  }
  // The latency block names the limit that fired.
  EXPECT_TRUE(shown_text(latency_unanswered.result).ends_with(
      "\nNo connection within 5 s: curl's limit for making the connection ran out."))
      << shown_text((latency_unanswered.result));
  EXPECT_TRUE(shown_text(latency_late.result).ends_with("\nNo answer within 0.9 s.")) << shown_text((latency_late.result));
}

// curl's message is the first line of its standard error that starts with
// "curl: ", whatever comes before it.
TEST(HttpProbesFailureTest, CurlMessageAfterOtherLines) {
  fixture::temp_dir bin;
  std::filesystem::copy_file(TEST_CHILD, bin.path() + "/curl");
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", bin.path().c_str(), 1);
  setenv("STUB_CURL_STDERR", "Warning: a line curl wrote first\ncurl: (7) Failed to connect\nmore advice\n", 1);
  check_result r = check_status_code(fixture::endpoint_of("http://127.0.0.1:9/"), fixture::here());
  setenv("PATH", path.c_str(), 1);
  unsetenv("STUB_CURL_STDERR");
  EXPECT_EQ(shown_text(r.result), "\u274C Error retrieving HTTP Status Code\ncurl: (7) Failed to connect");
}

// A proxy in curl's environment is named, its password masked, unless
// no_proxy exempts the host.
TEST(ProxyNoteTest, NamedAsCurlReadsIt) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                           "NO_PROXY", "HTTP_PROXY"}) {
    unsetenv(name);
  }
  static const struct {
    std::vector<std::pair<const char*, const char*>> env;
    const char* url;
    const char* variable;
    const char* shown;
  } cases[] = {
      {{{"https_proxy", "http://bob:s3cret@proxy.corp:3128"}}, "https://api.example.com/", "https_proxy",
       "http://bob:****@proxy.corp:3128"},
      {{{"HTTPS_PROXY", "bob:s3cret@proxy.corp:3128"}}, "https://api.example.com/", "HTTPS_PROXY",
       "bob:****@proxy.corp:3128"},
      {{{"http_proxy", "http://proxy.corp:3128"}}, "https://api.example.com/", nullptr, nullptr},
      {{{"HTTP_PROXY", "http://proxy.corp:3128"}}, "http://api.example.com/", nullptr, nullptr},  // curl ignores it
      {{{"ALL_PROXY", "socks5://proxy.corp"}}, "http://api.example.com/", "ALL_PROXY", "socks5://proxy.corp"},
      {{{"https_proxy", "http://bob:s3cret@proxy.corp:3128"}, {"no_proxy", "example.com"}},
       "https://api.example.com/", nullptr, nullptr},
      {{{"https_proxy", "http://proxy.corp"}, {"NO_PROXY", "localhost, .example.com"}}, "https://example.com/",
       nullptr, nullptr},
      {{{"https_proxy", "http://proxy.corp"}, {"no_proxy", "ample.com"}}, "https://example.com/", "https_proxy",
       "http://proxy.corp"},
      {{{"http_proxy", "http://proxy.corp"}, {"no_proxy", "127.0.0.0/8"}}, "http://127.0.0.1:8080/", nullptr,
       nullptr},
      {{{"http_proxy", "http://proxy.corp"}, {"no_proxy", "*"}}, "http://api.example.com/", nullptr, nullptr},
      // An empty variable counts as unset: the next one is read.
      {{{"http_proxy", ""}, {"all_proxy", "http://proxy.corp"}}, "http://api.example.com/", "all_proxy",
       "http://proxy.corp"},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "http://p2"}}, "https://api.example.com/", "HTTPS_PROXY", "http://p2"},
      {{{"all_proxy", ""}, {"ALL_PROXY", "http://p3"}}, "https://api.example.com/", "ALL_PROXY", "http://p3"},
      {{{"https_proxy", "http://proxy.corp"}, {"no_proxy", ""}, {"NO_PROXY", "example.com"}},
       "https://api.example.com/", nullptr, nullptr},
      // Both spellings set: the lower-case one wins.
      {{{"https_proxy", "http://lower"}, {"HTTPS_PROXY", "http://upper"}}, "https://api.example.com/", "https_proxy",
       "http://lower"},
      // Only exactly "*" means every host.
      {{{"http_proxy", "http://proxy.corp"}, {"no_proxy", " *"}}, "http://api.example.com/", "http_proxy",
       "http://proxy.corp"},
      // A prefix that does not end on a byte boundary; /0 and a length that
      // is not a number mean the whole address.
      {{{"http_proxy", "http://proxy.corp"}, {"no_proxy", "172.16.0.0/12"}}, "http://172.31.0.5/", nullptr, nullptr},
      {{{"http_proxy", "http://proxy.corp"}, {"no_proxy", "172.16.0.0/12"}}, "http://172.32.0.5/", "http_proxy",
       "http://proxy.corp"},
      {{{"http_proxy", "http://proxy.corp"}, {"no_proxy", "127.0.0.0/0"}}, "http://127.0.0.1/", "http_proxy",
       "http://proxy.corp"},
      {{{"http_proxy", "http://proxy.corp"}, {"no_proxy", "127.0.0.1/x"}}, "http://127.0.0.1/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    for (auto [name, value] : c.env) setenv(name, value, 1);
    proxy_choice choice = proxy_for(fixture::endpoint_of(c.url), environment::of_process());
    EXPECT_EQ(choice.variable, c.variable ? c.variable : "") << c.url << " " << c.env[0].second;
    EXPECT_EQ(choice.proxy, c.shown ? c.shown : "") << c.url;
    for (auto [name, value] : c.env) unsetenv(name);
  }
}

// The proxy rules against the installed curl: for each row, whether the
// request reached the proxy listener must be what proxy_for decides. Every
// address is on loopback.
TEST(ProxyNoteTest, AgreesWithCurl) {
  std::atomic<int> proxied{0};
  fixture::raw_server proxy([&](fixture::raw_server& server, int fd) {
    ++proxied;
    server.send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  fixture::raw_server target(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  const std::string p = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string port = std::to_string(target.port());
  static const struct {
    std::vector<std::pair<const char*, std::string>> env;
    std::string host;
  } cases[] = {
      {{{"http_proxy", p}}, "127.0.0.1"},
      {{{"http_proxy", ""}, {"all_proxy", p}}, "127.0.0.1"},
      {{{"all_proxy", ""}, {"ALL_PROXY", p}}, "127.0.0.1"},
      {{{"HTTP_PROXY", p}}, "127.0.0.1"},
      {{{"http_proxy", p}, {"no_proxy", "127.0.0.1"}}, "127.0.0.1"},
      {{{"http_proxy", p}, {"no_proxy", ""}, {"NO_PROXY", "127.0.0.1"}}, "127.0.0.1"},
      {{{"http_proxy", p}, {"no_proxy", "*"}}, "127.0.0.1"},
      {{{"http_proxy", p}, {"no_proxy", " *"}}, "127.0.0.1"},
      {{{"http_proxy", p}, {"no_proxy", "localhost"}}, "localhost"},
      {{{"http_proxy", p}, {"no_proxy", ".localhost"}}, "localhost"},
      {{{"http_proxy", p}, {"no_proxy", "127.0.0.0/8"}}, "127.0.0.1"},
      {{{"http_proxy", p}, {"no_proxy", "127.0.0.0/0"}}, "127.0.0.1"},
      {{{"http_proxy", p}, {"no_proxy", "127.16.0.0/12"}}, "127.31.0.5"},
      {{{"http_proxy", p}, {"no_proxy", "127.16.0.0/12"}}, "127.32.0.5"},
      {{{"http_proxy", p}, {"no_proxy", "127.0.0.1/x"}}, "127.0.0.1"},
      {{{"http_proxy", p}, {"no_proxy", "127.0.0.1/33"}}, "127.0.0.1"},
      // curl strips a trailing dot from the host and from the entry.
      {{{"http_proxy", p}, {"no_proxy", "localhost"}}, "localhost."},
      {{{"http_proxy", p}, {"no_proxy", "localhost."}}, "localhost"},
      {{{"http_proxy", p}, {"no_proxy", ".localhost."}}, "localhost."},
      // An IPv6 host is compared as text: a prefix length never matches it.
      {{{"http_proxy", p}, {"no_proxy", "::1"}}, "[::1]"},
      {{{"http_proxy", p}, {"no_proxy", "::1/128"}}, "[::1]"},
      {{{"http_proxy", p}, {"no_proxy", "::/0"}}, "[::1]"},
      // An IDN host against entries in either form.
      {{{"http_proxy", p}, {"no_proxy", "xn--caf-dma.test"}}, "caf\u00E9.test"},
      {{{"http_proxy", p}, {"no_proxy", "caf\u00E9.test"}}, "caf\u00E9.test"},
      {{{"http_proxy", p}, {"no_proxy", "caf\u00E9.test"}}, "xn--caf-dma.test"},
  };
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                           "NO_PROXY", "HTTP_PROXY"}) {
    unsetenv(name);
  }
  for (const auto& c : cases) {
    for (const auto& [name, value] : c.env) setenv(name, value.c_str(), 1);
    const endpoint_url e = fixture::endpoint_of("http://" + c.host + ":" + port + "/");
    const int before = proxied;
    check_result r = curl_ping_check(e, fixture::here());
    const bool through = proxied > before;
    EXPECT_EQ(!proxy_for(e, environment::of_process()).variable.empty(), through) << c.host << " " << c.env.back().first << "="
                                                        << c.env.back().second << "\n" << shown_text(r.result);
    EXPECT_EQ(shown_text(r.result).find("through the proxy") != std::string::npos, through) << shown_text(r.result);
    for (const auto& [name, value] : c.env) unsetenv(name);
  }
}

// With no proxy variable set, an address the name's own lookup did not give
// is the name's answer changing, not a detour: no proxy line. curl resolves
// localhost itself, to ::1 too; this program's hosts file says 127.0.0.1.
// Where curl connected names the proxy it used, whatever the reading of its
// rules says: here no_proxy exempts the endpoint, yet curl reached the
// proxy's address and port, so the note names that proxy and its variable.
// And a time-out once curl had connected through a granted tunnel is no
// proxy failure.
TEST(ProxyNoteTest, WhereCurlConnectedNamesTheProxy) {
  const endpoint_url endpoint = fixture::endpoint_of("https://127.0.0.9:9/");
  const environment env = environment::of_process()
                              .with("https_proxy", "http://127.0.0.1:3128")
                              .with("HTTPS_PROXY", std::nullopt)
                              .with("no_proxy", "127.0.0.9")
                              .with("NO_PROXY", std::nullopt)
                              .with("all_proxy", std::nullopt)
                              .with("ALL_PROXY", std::nullopt);
  std::vector<fact> facts;
  curl_route route{"127.0.0.1", 3128, 0, 200, {}};
  EXPECT_EQ(shown_text(proxy_note(endpoint, route, &facts, nullptr, env)),
            "\u26A0\uFE0F curl sends the requests for this endpoint through the proxy http://127.0.0.1:3128 (set in "
            "https_proxy). The DNS, port and TLS checks connect directly, so their results may differ.");
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].kind, finding::proxy_used);
  facts.clear();
  curl_route slow{"127.0.0.1", 3128, 28, 200, "curl: (28) Operation timed out"};
  EXPECT_EQ(shown_text(proxy_note(endpoint, slow, &facts, nullptr, env)).find("could not use the proxy"),
            std::string::npos);
}

TEST(ProxyNoteTest, NoVariableNoDetour) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                           "NO_PROXY", "HTTP_PROXY"}) {
    unsetenv(name);
  }
  fixture::raw_server v6(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), "::1");
  const std::string port = std::to_string(v6.port());
  check_result r = curl_ping_check(fixture::endpoint_of("http://localhost:" + port + "/"), fixture::here());
  EXPECT_TRUE(r.success) << shown_text(r.result);
  EXPECT_NE(shown_text(r.result).find("curl reached [::1]:" + port + "."), std::string::npos) << shown_text(r.result);
  EXPECT_EQ(shown_text(r.result).find("proxy"), std::string::npos) << shown_text(r.result);
  EXPECT_TRUE(r.facts.empty()) << shown_text(r.result);
}

// A refused port on an endpoint that no_proxy exempts is the refused port,
// whatever proxy is set.
TEST(ProxyNoteTest, ExemptEndpointRefusedIsNoProxyFailure) {
  fixture::raw_server proxy(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  setenv("no_proxy", "127.0.0.1", 1);
  const std::string where = "127.0.0.1:" + std::to_string(fixture::free_port());
  check_result r = curl_ping_check(fixture::endpoint_of("http://" + where + "/"), fixture::here());
  unsetenv("http_proxy");
  unsetenv("no_proxy");
  EXPECT_FALSE(r.success);
  ASSERT_FALSE(r.facts.empty()) << shown_text(r.result);
  EXPECT_EQ(r.facts.front().kind, finding::connection_refused) << shown_text(r.result);
  EXPECT_EQ(r.facts.front().where, where);
  EXPECT_EQ(shown_text(r.result).find("proxy"), std::string::npos) << shown_text(r.result);
}

// An http:// endpoint on a port where a TLS server answers: curl's plain
// request gets nothing HTTP back, and a handshake tells why. A server that
// just closes the connection is no TLS server.
TEST(PlainHttpOnTlsPortTest, TheHandshakeTellsWhy) {
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  fixture::tls_server tls(fixture::self_signed("localhost"), "127.0.0.1", 0);
  fixture::raw_server closing([](fixture::raw_server&, int) {});
  const struct {
    const char* name;
    int port;
    bool tls;
  } cases[] = {{"a TLS server", tls.port(), true}, {"a server that closes", closing.port(), false}};
  for (const auto& c : cases) {
    const std::string where = "127.0.0.1:" + std::to_string(c.port);
    check_result r = curl_ping_check(fixture::endpoint_of("http://" + where + "/"), fixture::here());
    EXPECT_FALSE(r.success) << c.name;
    bool told = false;
    for (const fact& f : r.facts) told = told || (f.kind == finding::tls_on_plain_port && f.where == where);
    EXPECT_EQ(told, c.tls) << c.name << "\n" << shown_text(r.result);
    EXPECT_EQ(shown_text(r.result).find("answers a TLS handshake") != std::string::npos, c.tls) << c.name;
  }
}

// Where a request through a proxy stops, as the real curl meets it: a
// proxy that refuses connections or drops them, refuses the tunnel (403) or
// wants credentials (407), whose own certificate curl refuses, or that
// grants the tunnel and closes it. The fact names the proxy and its
// variable, and the diagnosis blames the proxy, never the endpoint.
TEST(ProxyNoteTest, StopsAtTheProxyAsCurlMeetsThem) {
  for (const char* name : {"no_proxy", "NO_PROXY", "https_proxy", "HTTPS_PROXY"}) unsetenv(name);
  auto answering = [](const char* response) {
    return std::make_unique<fixture::raw_server>(fixture::raw_server::fixed(response));
  };
  auto tunnel_403 = answering("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  auto tunnel_407 = answering(
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n");
  auto tunnel_closed = answering("HTTP/1.1 200 Connection established\r\n\r\n");
  fixture::tls_server untrusted(fixture::self_signed("proxy.test"), "127.0.0.1", 0);
  fixture::unanswered_port dropping;
  const int refusing = fixture::free_port();
  const struct {
    const char* name;
    std::string scheme;
    int port;
    proxy_stop stop;
    int connect_code;
    std::string line;  // how the diagnosis begins
  } cases[] = {
      {"refused", "http", refusing, proxy_stop::unreachable, 0, "\u274C Nothing accepts connections on the proxy "},
      {"dropped", "http", dropping.port(), proxy_stop::dropped, 0, "\u274C The proxy "},
      {"403 to CONNECT", "http", tunnel_403->port(), proxy_stop::tunnel_refused, 403, "\u274C The proxy "},
      {"407 to CONNECT", "http", tunnel_407->port(), proxy_stop::auth_required, 407, "\u274C The proxy "},
      {"its own certificate", "https", untrusted.port(), proxy_stop::tls_refused, 0,
       "\u274C The TLS handshake with the proxy "},
      {"the tunnel closed", "http", tunnel_closed->port(), proxy_stop::tunnel_closed, 200, "\u274C The proxy "},
  };
  for (const auto& c : cases) {
    const std::string where = "127.0.0.1:" + std::to_string(c.port);
    // Given as a value, to the check and to the curl it runs; the process's
    // own environment has no proxy.
    const environment env = environment::of_process().with("https_proxy", c.scheme + "://" + where);
    const curl_options options(env);
    check_result r = curl_ping_check(fixture::endpoint_of("https://api.test:9/"), options);
    ASSERT_EQ(std::getenv("https_proxy"), nullptr);
    EXPECT_FALSE(r.success) << c.name;
    ASSERT_FALSE(r.facts.empty()) << c.name << "\n" << shown_text(r.result);
    const fact& f = r.facts.front();
    EXPECT_EQ(f.kind, finding::proxy_refused) << c.name << "\n" << shown_text(r.result);
    EXPECT_EQ(f.proxy, c.stop) << c.name << "\n" << shown_text(r.result);
    EXPECT_EQ(f.where, where) << c.name;
    EXPECT_EQ(shown_text(f.setting), "https_proxy") << c.name;
    EXPECT_EQ(f.status, c.connect_code) << c.name;
    r.facts.front().check = check_id::connectivity;
    const std::string lines =
        shown_text(diagnose({{{check_id::connectivity, "Connectivity Test", r}}, "api.test", true, ""}).result);
    // The proxy is named at once; the endpoint only in curl's own message.
    EXPECT_TRUE(lines.starts_with(c.line + where + " set in https_proxy")) << c.name << "\n" << lines;
  }
}

// The proxy line of the connectivity result, for proxies that work, that do
// not answer and that curl refuses. No password appears in any line, curl's
// messages included, once the session has remembered the proxy secrets.
TEST(ProxyNoteTest, ConnectivityResultEndsWithIt) {
  // An HTTP proxy answers a plain-HTTP request itself.
  fixture::raw_server proxy(fixture::raw_server::fixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  const std::string live = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string dead = "127.0.0.1:" + std::to_string(fixture::free_port());
  const std::string url = "http://127.0.0.1:" + std::to_string(fixture::free_port()) + "/";
  const std::string through = " (set in http_proxy). The DNS, port and TLS checks connect directly, so their "
                              "results may differ.";
  static const struct {
    std::string value;
    const char* password;
    bool reached;
    std::string shown;
  } cases[] = {
      {"http://bob:s3cret@" + live, "s3cret", true, "http://bob:****@" + live},
      {"http://bob:s3:cr3t@" + live, "s3:cr3t", true, "http://bob:****@" + live},
      {"http://bob:s3cret@" + dead, "s3cret", false, "http://bob:****@" + dead},
      // Values curl refuses, quoting them whole in its message.
      {"http://bob:pa/ss@" + live, "pa/ss", false, "http://bob:****@" + live},
      {"http://user:p@ss@" + dead, "p@ss", false, "http://user:****@" + dead},
      {"foo://user:s3cret@" + dead, "s3cret", false, "foo://user:****@" + dead},
  };
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  for (const auto& c : cases) {
    setenv("http_proxy", c.value.c_str(), 1);
    secrets::forget_all();
    remember_proxy_secrets(environment::of_process());
    check_result r = curl_ping_check(fixture::endpoint_of(url), fixture::here());
    const std::string shown = shown_text((r.result));
    EXPECT_EQ(shown.find(c.password), std::string::npos) << shown;
    if (c.reached) {
      EXPECT_TRUE(r.success) << shown;
      EXPECT_TRUE(shown.ends_with("\n\u26A0\uFE0F curl sends the requests for this endpoint through the proxy " +
                                  c.shown + through))
          << shown;
    } else {
      EXPECT_TRUE(shown.starts_with("\u274C curl connectivity test failed.\ncurl: (")) << shown;
      EXPECT_EQ(shown.find("sends the requests"), std::string::npos) << shown;
      EXPECT_NE(shown.find("\n\u26A0\uFE0F curl could not use the proxy " + c.shown +
                           " (set in http_proxy), so no request reached the endpoint: curl: ("),
                std::string::npos)
          << shown;
    }
  }
  secrets::forget_all();
  setenv("http_proxy", ("http://" + dead).c_str(), 1);
  setenv("no_proxy", "127.0.0.1", 1);
  EXPECT_EQ(shown_text(curl_ping_check(fixture::endpoint_of(url), fixture::here()).result).find("proxy"), std::string::npos);
  unsetenv("http_proxy");
  unsetenv("no_proxy");
}

}  // namespace
}  // namespace velmaro

namespace velmaro {
namespace {

// The lines that judge (marked ✅, ❌ or ⚠️) as shown, and the facts' kinds.
struct judged {
  std::vector<std::string> lines;
  std::vector<finding> kinds;
  bool operator==(const judged&) const = default;
};

judged judged_of(const check_result& r) {
  judged j;
  const std::string shown = shown_text(r.result);
  for (size_t start = 0; start < shown.size();) {
    size_t end = shown.find('\n', start);
    std::string line = shown.substr(start, end == std::string::npos ? end : end - start);
    if (line.starts_with("\u2705") || line.starts_with("\u274C") || line.starts_with("\u26A0")) j.lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const fact& f : r.facts) j.kinds.push_back(f.kind);
  return j;
}

// A preflight answered with more header bytes than curl takes in all: an
// answer, too large for curl, not a missing one.
TEST(CorsVerdictTest, PreflightHeadersLargerThanCurlAccepts) {
  std::string huge = "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: https://front.example\r\n";
  for (int i = 0; i < 3000; ++i) huge += "X-H" + std::to_string(i) + ": " + std::string(300, 'a') + "\r\n";
  huge += "\r\n";
  fixture::raw_server server([&](fixture::raw_server& s, int fd) {
    if (s.request_head().starts_with("OPTIONS ")) {
      s.send(fd, huge);
    } else {
      s.send(fd, "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: https://front.example\r\nContent-Length: 0\r\n\r\n");
    }
  });
  check_result r = check_cors(fixture::endpoint_of(server.url("/")), fixture::origin_of("https://front.example"),
                              "authorization", fixture::here());
  EXPECT_NE(shown_text(r.result).find("\u274C A browser at https://front.example cannot send the request with its "
                                      "authorization header: the preflight (OPTIONS) was answered with headers larger "
                                      "than curl accepts (curl: (56) "),
            std::string::npos)
      << shown_text(r.result);
}

// The misconfiguration classes scanners look for: a server that matches the
// front end's origin carelessly lets in the probe origin of that class, and
// only a class it lets in with credentials gets a warning.
TEST(CorsVerdictTest, ScanOfCarelessMatches) {
  const std::string real = "https://www.front.test";
  const struct {
    const char* path;
    std::function<bool(const std::string&)> allows;
    std::vector<std::string> flagged;
  } cases[] = {
      {"/exact", [&](const std::string& o) { return o == real; }, {}},
      // Whatever starts like the real origin: its port and a character after it too.
      {"/prefix", [&](const std::string& o) { return o.starts_with(real); },
       {"https://www.front.test.velmaro-check.invalid", "https://www.front.test:8443",
        "https://www.front.test_.velmaro-check.invalid"}},
      {"/suffix", [](const std::string& o) { return o.ends_with("www.front.test"); },
       // The other scheme ends the same way too.
       {"https://velmarowww.front.test", "http://www.front.test", "https://velmaro-check.www.front.test"}},
      {"/dot", [](const std::string& o) { return std::regex_match(o, std::regex("https://www.front.test")); },
       {"https://wwwxfront.test"}},
      {"/scheme", [&](const std::string& o) { return o == real || o == "http://www.front.test"; },
       {"http://www.front.test"}},
      {"/null", [&](const std::string& o) { return o == real || o == "null"; }, {"null"}},
      {"/port", [](const std::string& o) { return std::regex_match(o, std::regex(R"(https://www\.front\.test(:\d+)?)")); },
       {"https://www.front.test:8443"}},
      // A pattern that ends the host at the first character that is not a
      // letter, digit, dot or dash.
      {"/special", [&](const std::string& o) {
         return o.starts_with(real) && (o.size() == real.size() || o[real.size()] == '_');
       },
       {"https://www.front.test_.velmaro-check.invalid"}},
      {"/loopback", [&](const std::string& o) { return o == real || o == "http://localhost"; }, {"http://localhost"}},
  };
  fixture::http_server server;
  for (const auto& c : cases) {
    server.server.Get(c.path, [&c](const httplib::Request& req, httplib::Response& res) {
      const std::string origin = req.get_header_value("Origin");
      if (c.allows(origin)) {
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Access-Control-Allow-Credentials", "true");
      }
    });
  }
  server.start();
  for (const auto& c : cases) {
    check_result r = check_cors(fixture::endpoint_of(server.url(c.path)), fixture::origin_of(real), {}, fixture::here());
    std::vector<std::string> flagged;
    for (const fact& f : r.facts) {
      if (f.kind != finding::cors_origin_class) continue;
      const std::string shown = shown_text(f.detail);
      flagged.push_back(shown.substr(0, shown.find(" (")));
    }
    EXPECT_EQ(flagged, c.flagged) << c.path << "\n" << shown_text(r.result);
    for (const std::string& origin : c.flagged) {
      EXPECT_NE(shown_text(r.result).find("\n\u26A0\uFE0F A page on " + origin + " can read this API's answers"),
                std::string::npos)
          << shown_text(r.result);
    }
  }
}

// The probe origins keep the front end's port, and come from the endpoint's
// own origin when none was typed or what was typed is no origin.
TEST(CorsVerdictTest, ScanOriginsFromTheOriginTyped) {
  const endpoint_url endpoint = fixture::endpoint_of("http://api.test:8080/x");
  const std::vector<std::string> front = {
      "https://velmaro-check.invalid",
      "null",
      "https://www.front.test.velmaro-check.invalid:4443",
      "https://velmarowww.front.test:4443",
      "https://wwwxfront.test:4443",
      "http://www.front.test:4443",
      "https://velmaro-check.www.front.test:4443",
      "https://www.front.test:4444",
      "https://www.front.test_.velmaro-check.invalid:4443",
      "http://localhost",
  };
  const std::vector<std::string> own = {
      "https://velmaro-check.invalid",
      "null",
      "https://api.test.velmaro-check.invalid:8080",
      "https://velmaroapi.test:8080",
      "https://apixtest:8080",
      "http://api.test:8080",
      "https://velmaro-check.api.test:8080",
      "https://api.test:8081",
      "https://api.test_.velmaro-check.invalid:8080",
      "http://localhost",
  };
  EXPECT_EQ(scan_origins_for(endpoint, fixture::origin_of("https://www.front.test:4443/app")), front);
  EXPECT_EQ(scan_origins_for(endpoint, parse_origin(endpoint.default_origin(), false)), own);
  EXPECT_EQ(scan_origins_for(endpoint, fixture::origin_of("not an origin")), own);
  // A URL with user-info is one a browser's fetch refuses: nothing to scan.
  EXPECT_TRUE(scan_origins_for(fixture::endpoint_of("http://u:p@api.test/x"), fixture::origin_of("https://f.test"))
                  .empty());
}

// A class let in with credentials at the end of a redirect whose own answer
// allows it without them: a browser's request with cookies stops at the
// redirect, so the scan says "not with credentials".
TEST(CorsVerdictTest, ScanCredentialsAlongRedirects) {
  const std::string real = "https://www.front.test";
  fixture::http_server server;
  auto prefix = [real](const httplib::Request& req) { return req.get_header_value("Origin").starts_with(real + "."); };
  server.server.Get("/hop", [&](const httplib::Request& req, httplib::Response& res) {
    if (prefix(req)) res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.status = 302;
    res.set_header("Location", "/end");
  });
  server.server.Get("/end", [&](const httplib::Request& req, httplib::Response& res) {
    if (!prefix(req)) return;
    res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.set_header("Access-Control-Allow-Credentials", "true");
  });
  server.start();
  check_result r = check_cors(fixture::endpoint_of(server.url("/hop")), fixture::origin_of(real), {}, fixture::here());
  const std::string shown = shown_text(r.result);
  for (const fact& f : r.facts) EXPECT_NE(f.kind, finding::cors_origin_class) << shown;
  EXPECT_NE(shown.find("The server also allows https://www.front.test.velmaro-check.invalid, though not with "
                       "credentials (a prefix match"),
            std::string::npos)
      << shown;
}

// The scan's probes go at once: a server that takes 3 s an answer still has
// every class judged within the check's bound; and one class that
// redirects forever, slowly, leaves the others judged and is named as the
// one without a verdict.
TEST(CorsVerdictTest, ScanWithinTheBound) {
  const std::string real = "https://www.front.test";
  fixture::http_server server;
  server.server.new_task_queue = [] { return new httplib::ThreadPool(24); };
  auto allow_prefix = [real](const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    if (origin.starts_with(real + ".")) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Credentials", "true");
    }
  };
  server.server.Get("/slow", [allow_prefix](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    allow_prefix(req, res);
  });
  server.server.Get("/starved", [allow_prefix](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Origin") == "https://velmaro-check.invalid") {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      res.status = 302;
      res.set_header("Access-Control-Allow-Origin", "https://velmaro-check.invalid");
      res.set_header("Location", "/starved?" + std::to_string(req.params.size() + 1));
      return;
    }
    allow_prefix(req, res);
  });
  server.start();
  const std::string flagged = "\n\u26A0\uFE0F A page on https://www.front.test.velmaro-check.invalid can read";

  const auto start = std::chrono::steady_clock::now();
  check_result slow = check_cors(fixture::endpoint_of(server.url("/slow")), fixture::origin_of(real), {}, fixture::here());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(shown_text(slow.result).find(flagged), std::string::npos) << shown_text(slow.result);
  EXPECT_EQ(shown_text(slow.result).find("ran out"), std::string::npos) << shown_text(slow.result);
  // The first request and one round of the scan, not one answer a probe.
  EXPECT_LT(seconds, 9.0);

  curl_options bounded = fixture::here();
  bounded.timeout = std::chrono::seconds(6);
  check_result starved =
      check_cors(fixture::endpoint_of(server.url("/starved")), fixture::origin_of(real), {}, bounded);
  const std::string shown = shown_text(starved.result);
  EXPECT_NE(shown.find(flagged), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n\u26A0\uFE0F The CORS check's 6 s ran out before a verdict for: "
                       "https://velmaro-check.invalid."),
            std::string::npos)
      << shown;
  bool named = false;
  for (const fact& f : starved.facts) named = named || f.kind == finding::cors_scan_unfinished;
  EXPECT_TRUE(named) << shown;
}

// A server that reflects any origin but sends its credentials header twice:
// the browser sees "true, true" and refuses credentials, so no warning that
// any site can read the answers with cookies.
TEST(CorsVerdictTest, AnySiteNeedsOneCredentialsValue) {
  for (int copies : {1, 2}) {
    fixture::http_server server;
    server.server.Get("/", [copies](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
      for (int i = 0; i < copies; ++i) res.headers.emplace("Access-Control-Allow-Credentials", "true");
    });
    server.start();
    check_result r = check_cors(fixture::endpoint_of(server.url("/")), fixture::origin_of("https://front.example"), {}, fixture::here());
    bool flagged = false;
    for (const fact& f : r.facts) flagged = flagged || f.kind == finding::cors_any_origin;
    EXPECT_EQ(flagged, copies == 1) << copies << "\n" << shown_text(r.result);
    EXPECT_EQ(shown_text(r.result).find("Any web site can read") != std::string::npos, copies == 1) << copies;
  }
}

// A secret that equals a word of the answer changes no verdict: the checks
// read what arrived, and only what is shown of it is masked.
TEST(OutsideTextTest, SecretsEqualToWordsOfTheAnswerChangeNoVerdict) {
  fixture::http_server server;
  server.server.Get("/", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.set_header("Access-Control-Allow-Credentials", "true");
    res.set_content("{\"ok\":true}", "application/json");
  });
  server.server.Options("/", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.set_header("Access-Control-Allow-Credentials", "true");
    res.set_header("Access-Control-Allow-Headers", "authorization");
    res.set_header("Access-Control-Allow-Methods", "GET");
  });
  server.start();
  const endpoint_url endpoint = fixture::endpoint_of(server.url("/"));
  const origin_value origin = fixture::origin_of("https://front.example");
  auto run = [&](const std::string& secret) {
    secrets::forget_all();
    secrets::remember(secret);
    judged j = judged_of(check_cors(endpoint, origin, "authorization", fixture::here()));
    const check_result latency = measure_latency(endpoint, fixture::here());
    EXPECT_TRUE(latency.success) << secret;
    // The phases line, computed from curl's times, whatever the secret.
    EXPECT_NE(shown_text(latency.result).find("\nDNS "), std::string::npos) << secret << shown_text(latency.result);
    const check_result status = check_status_code(endpoint, fixture::here());
    j.lines.push_back(shown_text(status.result));
    secrets::forget_all();
    return j;
  };
  const judged unrelated = run("unrelated-secret-9x");
  ASSERT_FALSE(unrelated.lines.empty());
  for (const char* word : {"HTTP", "true", "authorization", "front", "example", "0000", "Allow"}) {
    EXPECT_EQ(run(word), unrelated) << word;
  }
}

}  // namespace
}  // namespace velmaro
