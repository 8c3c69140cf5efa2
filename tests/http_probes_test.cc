#include "checks/http_probes.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/http_server.h"
#include "support/raw_server.h"
#include "support/tls_fixture.h"

namespace velmaro {
namespace {

// Every probe runs the real curl against a real server on loopback.
class HttpProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int code : {200, 201, 204, 301, 302, 404, 418, 429, 500, 503}) {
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
    const char* text;
  } cases[] = {
      {200, "\u2705 HTTP Status Code: 200 OK"},
      {201, "\u2705 HTTP Status Code: 201 Created"},
      {204, "\u2705 HTTP Status Code: 204 No Content"},
      {301, "HTTP Status Code: 301 Moved Permanently"},
      {302, "HTTP Status Code: 302 Found"},
      {404, "\u274C HTTP Status Code: 404 Not Found"},
      {418, "\u274C HTTP Status Code: 418 Unknown Status"},
      {429, "\u26A0\uFE0F HTTP Status Code: 429 Too Many Requests"},
      {500, "\u274C HTTP Status Code: 500 Internal Server Error"},
      {503, "\u274C HTTP Status Code: 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    check_result r = check_status_code(server_.url("/status/" + std::to_string(c.code)));
    EXPECT_EQ(r.result, c.text);
    EXPECT_TRUE(r.success) << c.code;
  }
}

TEST(StatusMessageTest, EveryReason) {
  const std::pair<const char*, const char*> reasons[] = {
      {"200", "OK"},           {"201", "Created"},   {"204", "No Content"},        {"301", "Moved Permanently"},
      {"302", "Found"},        {"400", "Bad Request"}, {"401", "Unauthorized"},    {"403", "Forbidden"},
      {"404", "Not Found"},    {"429", "Too Many Requests"}, {"500", "Internal Server Error"},
      {"502", "Bad Gateway"},  {"503", "Service Unavailable"}, {"504", "Gateway Timeout"}, {"418", "Unknown Status"},
  };
  for (auto [code, reason] : reasons) EXPECT_EQ(status_reason(code), reason) << code;
}

TEST(StatusMessageTest, PrefixRules) {
  EXPECT_EQ(status_code_message("100"), "HTTP Status Code: 100 Unknown Status");
  EXPECT_EQ(status_code_message("2xx"), "\u2705 HTTP Status Code: 2xx Unknown Status");
  EXPECT_EQ(status_code_message("000"), "HTTP Status Code: 000 Unknown Status");
  EXPECT_EQ(status_code_message("504"), "\u274C HTTP Status Code: 504 Gateway Timeout");
}

TEST_F(HttpProbesTest, ConnectivitySucceedsWhateverTheStatus) {
  ::testing::internal::CaptureStdout();
  check_result ok = curl_ping_check(server_.url("/status/404"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Running curl to verify API endpoint is operational...\n");
  EXPECT_EQ(ok.result, "\u2705 API connectivity test successful.");
  EXPECT_TRUE(ok.success);
}

TEST_F(HttpProbesTest, HeadersAsReceived) {
  check_result r = check_headers(server_.url("/headers"));
  ASSERT_TRUE(r.success);
  EXPECT_TRUE(r.result.starts_with("\u2705 HTTP Headers retrieved:\nHTTP/1.1 200 OK\n")) << r.result;
  EXPECT_NE(r.result.find("\nX-Agent: Mozilla/5.0 (API Tool)\n"), std::string::npos) << r.result;
  EXPECT_NE(r.result.find("\nX-Trace: abc"), std::string::npos);
  EXPECT_EQ(r.result.find('\r'), std::string::npos);
  EXPECT_NE(r.result.back(), '\n');
}

TEST_F(HttpProbesTest, RedirectIsNotFollowed) {
  check_result r = check_headers(server_.url("/status/301"));
  EXPECT_TRUE(r.result.starts_with("\u2705 HTTP Headers retrieved:\nHTTP/1.1 301 Moved Permanently\n"));
  EXPECT_EQ(r.result.find("200 OK"), std::string::npos);
}

TEST_F(HttpProbesTest, Latency) {
  check_result r = measure_latency(server_.url("/status/200"));
  EXPECT_TRUE(r.success);
  EXPECT_TRUE(std::regex_match(r.result, std::regex("\u2705 Latency: [0-9]+\\.[0-9]{3} seconds"))) << r.result;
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
    EXPECT_EQ(latency_message(c.in, &ok), c.out) << c.in;
    EXPECT_EQ(ok, c.ok) << c.in;
  }
}

TEST_F(HttpProbesTest, Cors) {
  static const struct {
    const char* mode;
    const char* text;
  } cases[] = {
      {"star", "Relevant CORS headers:\nAccess-Control-Allow-Origin: *\n"
               "\u26A0\uFE0F Wildcard origin (*) means credentials won't be accepted."},
      // The server sends its headers sorted by name; they are listed as received.
      {"echo", "Relevant CORS headers:\nAccess-Control-Allow-Credentials: true\n"
               "Access-Control-Allow-Headers: X-Api-Key: weird\nAccess-Control-Allow-Methods: GET, POST\n"
               "Access-Control-Allow-Origin: https://front.example"},
      {"twice", "Relevant CORS headers:\nAccess-Control-Allow-Methods: GET\nAccess-Control-Allow-Methods: POST\n"
                "Access-Control-Allow-Origin: https://*.example.com\nAccess-Control-Allow-Origin: *\n"
                "\u26A0\uFE0F Wildcard origin (*) means credentials won't be accepted."},
      {"none", "No relevant CORS headers found."},
  };
  for (const auto& c : cases) {
    check_result r = check_cors(server_.url(std::string("/cors?mode=") + c.mode), "https://front.example");
    EXPECT_EQ(r.result, c.text) << c.mode;
    EXPECT_TRUE(r.success);
  }
}

TEST(CorsMessageTest, LineRules) {
  EXPECT_EQ(cors_message("HTTP/2 200\naccess-control-allow-origin:*\naccess-control-allow-methods: GET"),
            "Relevant CORS headers:\naccess-control-allow-methods: GET");
  EXPECT_EQ(cors_message("Access-Control-Allow-Origin: https://*.example.com"),
            "Relevant CORS headers:\nAccess-Control-Allow-Origin: https://*.example.com\n"
            "\u26A0\uFE0F Wildcard origin (*) means credentials won't be accepted.");
  EXPECT_EQ(cors_message("ACCESS-CONTROL-ALLOW-ORIGIN:  * "),
            "Relevant CORS headers:\nACCESS-CONTROL-ALLOW-ORIGIN:  * \n"
            "\u26A0\uFE0F Wildcard origin (*) means credentials won't be accepted.");
}

TEST(CorsMessageTest, OnlyTheFinalResponseCounts) {
  EXPECT_EQ(cors_message("HTTP/1.1 103 Early Hints\nAccess-Control-Allow-Origin: *\n\nHTTP/1.1 200 OK\n"
                         "Access-Control-Allow-Methods: GET\n"),
            "Relevant CORS headers:\nAccess-Control-Allow-Methods: GET");
  EXPECT_EQ(cors_message("HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nAccess-Control-Allow-Origin: *"),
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
       "Relevant CORS headers:\nAccess-Control-Allow-Origin: *\n"
       "\u26A0\uFE0F Wildcard origin (*) means credentials won't be accepted."},
      {"early hints",
       "HTTP/1.1 103 Early Hints\r\nAccess-Control-Allow-Origin: *\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 103 Early Hints\nAccess-Control-Allow-Origin: *\n\nHTTP/1.1 200 OK\nContent-Length: 0",
       "No relevant CORS headers found."},
  };
  for (const auto& c : cases) {
    fixture::raw_server server(fixture::raw_server::fixed(c.response));
    check_result headers = check_headers(server.url("/"));
    EXPECT_EQ(headers.result, "\u2705 HTTP Headers retrieved:\n" + c.headers) << c.name;
    check_result cors = check_cors(server.url("/"), "https://front.example");
    EXPECT_EQ(cors.result, c.cors) << c.name;
    EXPECT_TRUE(headers.success && cors.success) << c.name;
  }
}

TEST(HttpProbesFailureTest, RefusedPort) {
  std::string url = "http://127.0.0.1:" + std::to_string(fixture::free_port()) + "/";
  ::testing::internal::CaptureStdout();
  check_result ping = curl_ping_check(url);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ping.result, "\u274C curl connectivity test failed.\n");
  EXPECT_FALSE(ping.success);
  static const struct {
    check_result r;
    const char* text;
  } cases[] = {
      {check_status_code(url), "\u274C Error retrieving HTTP Status Code"},
      {check_headers(url), "\u274C Failed to retrieve HTTP headers."},
      {measure_latency(url), "\u274C Error measuring latency"},
      {check_cors(url, "https://x"), "\u274C Error checking CORS headers"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.result, c.text);
    EXPECT_FALSE(c.r.success);
  }
}

}  // namespace
}  // namespace velmaro
