// The CORS verdict against a real browser: for each answer a server gives,
// whether headless Chromium at the front end's origin could read it must be
// what the verdict lines say, without and with credentials. Everything runs
// on loopback inside the test's namespace; Chromium resolves nothing else.

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "checks/http_probes.h"
#include "support/endpoint.h"
#include "support/raw_server.h"
#include "support/session_fixture.h"

namespace velmaro {
namespace {

// What a browser could read: without credentials, and with them.
struct readable {
  bool plain = false;
  bool with_credentials = false;
  bool with_authorization = false;  // a request carrying Authorization, after its preflight
};

// The page at the front end's origin (front.test, port 80 on 127.0.0.8, so
// that its origin has no port) fetches the endpoint (api.test, 127.0.0.5) in
// CORS mode and reports back to its own server.
class browser_page {
 public:
  explicit browser_page(const std::string& endpoint) : server_("127.0.0.8", 80) {
    const std::string page =
        "<script>\n"
        "function report(k, v) { fetch('/result?' + k + '=' + v); }\n"
        "fetch('" + endpoint + "', {mode: 'cors'}).then(r => r.text())"
        ".then(() => report('plain', 'ok'), () => report('plain', 'fail'));\n"
        "fetch('" + endpoint + "', {mode: 'cors', credentials: 'include'}).then(r => r.text())"
        ".then(() => report('credentials', 'ok'), () => report('credentials', 'fail'));\n"
        "fetch('" + endpoint + "', {mode: 'cors', headers: {'Authorization': 'Bearer x'}}).then(r => r.text())"
        ".then(() => report('authorization', 'ok'), () => report('authorization', 'fail'));\n"
        "</script>\n";
    server_.server.Get("/", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    server_.server.Get("/result", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [key, value] : req.params) results_.push_back(key + "=" + value);
      res.status = 204;
    });
    server_.start();
  }
  std::string origin() const { return "http://front.test"; }

  // Loads the page in headless Chromium, offline but for the two test names.
  readable visit(const std::string& profile) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.clear();
    }
    fixture::launch l;
    l.argv = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-sync",
              "--disable-component-update", "--disable-background-networking", "--user-data-dir=" + profile,
              "--host-resolver-rules=MAP front.test 127.0.0.8, MAP api.test 127.0.0.5, MAP * ~NOTFOUND",
              "--enable-features=CorsNonWildcardRequestHeadersSupport", "--virtual-time-budget=5000", "--dump-dom",
              origin() + "/"};
    l.timeout_seconds = 30;
    fixture::run_program(l);
    std::lock_guard<std::mutex> lock(mutex_);
    readable r;
    for (const auto& result : results_) {
      if (result == "plain=ok") r.plain = true;
      if (result == "credentials=ok") r.with_credentials = true;
      if (result == "authorization=ok") r.with_authorization = true;
    }
    reported_ = results_.size();
    return r;
  }
  size_t reported() const { return reported_; }

 private:
  fixture::http_server server_;
  std::mutex mutex_;
  std::vector<std::string> results_;
  size_t reported_ = 0;
};

// What the verdict lines say a browser could read.
readable verdict_of(const std::string& cors) {
  readable r;
  r.plain = cors.find("may read this response") != std::string::npos;
  r.with_credentials = r.plain && cors.find("A request with credentials") == std::string::npos &&
                       cors.find("Wildcard origin (*)") == std::string::npos;
  r.with_authorization = r.plain && cors.find("may send the request with its authorization header") != std::string::npos;
  return r;
}

TEST_F(SessionTest, CorsVerdictAgreesWithChromium) {
  if (access("/usr/bin/chromium", X_OK) != 0) {
    GTEST_SKIP() << "headless Chromium (Debian's chromium package) is not installed";
  }
  fixture::temp_dir profile;
  std::string headers;  // the API's answer after its status line, set per row
  std::string status = "200 OK";
  std::string preflight = "204 No Content\r\n";  // the answer to OPTIONS: status line and headers
  std::optional<std::string> redirect;            // when set, /x answers 302 to /y with these headers
  fixture::raw_server api(
      [&](fixture::raw_server& s, int fd) {
        if (s.request_head().starts_with("OPTIONS ")) {
          s.send(fd, "HTTP/1.1 " + preflight + "Content-Length: 0\r\nConnection: close\r\n\r\n");
          return;
        }
        if (redirect && s.request_head().starts_with("GET /x ")) {
          s.send(fd, "HTTP/1.1 302 Found\r\nLocation: /y\r\n" + *redirect + "Content-Length: 0\r\nConnection: close\r\n\r\n");
          return;
        }
        s.send(fd, "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" +
                       (headers.find("chunked") != std::string::npos ? "2\r\nok\r\n0\r\n" + std::string() : "ok"));
        if (headers.find("chunked") != std::string::npos) s.send(fd, "Access-Control-Allow-Origin: *\r\n\r\n");
      },
      "127.0.0.5");
  const std::string endpoint = "http://api.test:" + std::to_string(api.port()) + "/x";
  browser_page page(endpoint);
  const std::string o = page.origin();
  const std::string length = "Content-Length: 2\r\n";
  // A preflight that a browser lets through, unless a row says otherwise.
  const std::string allowed = "204 No Content\r\nAccess-Control-Allow-Origin: " + o +
                              "\r\nAccess-Control-Allow-Headers: authorization\r\n";
  const struct {
    const char* name;
    std::string status;
    std::string headers;
    std::string typed;  // the origin as the user types it
    std::string preflight = {};
    std::optional<std::string> redirect = {};
  } cases[] = {
      {"302 with the header only on the 302", "200 OK", length, o, {}, "Access-Control-Allow-Origin: " + o + "\r\n"},
      {"302 with the header only on the target", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o, {},
       ""},
      {"302 with the header on both", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o, {},
       "Access-Control-Allow-Origin: " + o + "\r\n"},
      {"preflight 204, authorization allowed", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o,
       allowed},
      {"preflight 501", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o,
       "501 Not Implemented\r\nAccess-Control-Allow-Origin: " + o + "\r\nAccess-Control-Allow-Headers: authorization\r\n"},
      {"preflight allows every header (*)", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o,
       "204 No Content\r\nAccess-Control-Allow-Origin: " + o + "\r\nAccess-Control-Allow-Headers: *\r\n"},
      {"preflight without allow-headers", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o,
       "204 No Content\r\nAccess-Control-Allow-Origin: " + o + "\r\n"},
      {"preflight without allow-origin", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o,
       "204 No Content\r\nAccess-Control-Allow-Headers: authorization\r\n"},
      {"exact", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o},
      {"exact, typed with a trailing slash", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o + "/"},
      {"exact, typed in capitals", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length,
       "HTTP://FRONT.TEST"},
      {"exact, typed with its default port", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length,
       "http://front.test:80"},
      {"the typed form echoed, with its default port", "200 OK",
       "Access-Control-Allow-Origin: http://front.test:80\r\n" + length, "http://front.test:80"},
      {"star", "200 OK", "Access-Control-Allow-Origin: *\r\n" + length, o},
      {"null", "200 OK", "Access-Control-Allow-Origin: null\r\n" + length, o},
      {"missing", "200 OK", length, o},
      {"duplicated", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\nAccess-Control-Allow-Origin: " + o + "\r\n" + length,
       o},
      {"comma list", "200 OK", "Access-Control-Allow-Origin: " + o + ", http://other.test\r\n" + length, o},
      {"no space after the colon", "200 OK", "Access-Control-Allow-Origin:" + o + "\r\n" + length, o},
      {"space before the colon", "200 OK", "Access-Control-Allow-Origin : " + o + "\r\n" + length, o},
      {"404 with the header", "404 Not Found", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o},
      {"500 with the header", "500 Internal Server Error", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o},
      {"only as a trailer", "200 OK", "Transfer-Encoding: chunked\r\nTrailer: Access-Control-Allow-Origin\r\n", o},
      {"credentials true", "200 OK",
       "Access-Control-Allow-Origin: " + o + "\r\nAccess-Control-Allow-Credentials: true\r\n" + length, o},
      {"credentials TRUE", "200 OK",
       "Access-Control-Allow-Origin: " + o + "\r\nAccess-Control-Allow-Credentials: TRUE\r\n" + length, o},
      {"star with credentials true", "200 OK",
       "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n" + length, o},
  };
  for (const auto& c : cases) {
    status = c.status;
    headers = c.headers;
    preflight = c.preflight.empty() ? allowed : c.preflight;
    redirect = c.redirect;
    readable browser = page.visit(profile.path());
    ASSERT_EQ(page.reported(), 3u) << c.name << ": the page did not report its three fetches";
    check_result r = check_cors(fixture::endpoint_of(endpoint), fixture::origin_of(c.typed), "authorization");
    readable program = verdict_of(r.result);
    EXPECT_EQ(program.plain, browser.plain) << c.name << "\n" << r.result;
    EXPECT_EQ(program.with_credentials, browser.with_credentials) << c.name << "\n" << r.result;
    EXPECT_EQ(program.with_authorization, browser.with_authorization) << c.name << "\n" << r.result;
  }
}

}  // namespace
}  // namespace velmaro
