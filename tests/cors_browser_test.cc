// The CORS verdict against a real browser: for each answer a server gives,
// whether headless Chromium at the front end's origin could read it must be
// what the verdict lines say, without and with credentials. Everything runs
// on loopback inside the test's namespace; Chromium resolves nothing else.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "checks/cors.h"
#include "checks/http_probes.h"
#include "common/output_edge.h"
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
  bool with_api_key = false;        // a request carrying X-Api-Key, after its preflight
};

// The page at the front end's origin (front.test, port 80 on 127.0.0.8, so
// that its origin has no port) fetches each endpoint (on api.test,
// 127.0.0.5) in CORS mode, one after another, three ways each, and reports
// back to its own server. One browser launch serves every row.
class browser_page {
 public:
  explicit browser_page(const std::vector<std::string>& endpoints) : server_("127.0.0.8", 80) {
    std::string list;
    for (const auto& e : endpoints) list += (list.empty() ? "'" : ", '") + e + "'";
    const std::string page =
        "<script>\n"
        "const urls = [" + list + "];\n"
        "async function one(url, init) {\n"
        "  try { const r = await fetch(url, init); await r.text(); return 'ok'; } catch (e) { return 'fail'; }\n"
        "}\n"
        "(async () => {\n"
        "  for (let i = 0; i < urls.length; i++) {\n"
        "    const plain = await one(urls[i], {mode: 'cors'});\n"
        "    const credentials = await one(urls[i], {mode: 'cors', credentials: 'include'});\n"
        "    const authorization = await one(urls[i], {mode: 'cors', headers: {'Authorization': 'Bearer x'}});\n"
        "    const key = await one(urls[i], {mode: 'cors', headers: {'X-Api-Key': 'k'}});\n"
        "    await fetch('/result?row=' + i + '&plain=' + plain + '&credentials=' + credentials +\n"
        "                '&authorization=' + authorization + '&key=' + key);\n"
        "  }\n"
        "})();\n"
        "</script>\n";
    server_.server.Get("/", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    server_.server.Get("/result", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      readable r;
      r.plain = req.get_param_value("plain") == "ok";
      r.with_credentials = req.get_param_value("credentials") == "ok";
      r.with_authorization = req.get_param_value("authorization") == "ok";
      r.with_api_key = req.get_param_value("key") == "ok";
      results_[req.get_param_value("row")] = r;
      res.status = 204;
    });
    server_.start();
  }
  std::string origin() const { return "http://front.test"; }

  // Loads the page in headless Chromium, offline but for the two test
  // names, and returns what each row's fetches could read, by row number.
  std::map<std::string, readable> visit(const std::string& profile) {
    fixture::launch l;
    l.argv = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-sync",
              "--disable-component-update", "--disable-background-networking", "--user-data-dir=" + profile,
              "--host-resolver-rules=MAP front.test 127.0.0.8, MAP api.test 127.0.0.5, MAP other.test 127.0.0.6, "
              "MAP * ~NOTFOUND",
              "--virtual-time-budget=60000", "--dump-dom",
              origin() + "/"};
    l.timeout_seconds = 90;
    fixture::run_program(l);
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }

 private:
  fixture::http_server server_;
  std::mutex mutex_;
  std::map<std::string, readable> results_;
};

// What the verdict lines say a browser could read; key is the verdict with
// the API key's header.
readable verdict_of(const std::string& cors, const std::string& key) {
  readable r;
  r.plain = cors.find("may read this response") != std::string::npos;
  r.with_credentials = r.plain && cors.find("A request with credentials") == std::string::npos &&
                       cors.find("Wildcard origin (*)") == std::string::npos;
  // Chromium lets "*" cover authorization, which the warning says.
  // A preflight refused at a redirect's target stops the request too.
  r.with_authorization = r.plain &&
                         (cors.find("may send the request with its authorization header") != std::string::npos ||
                          cors.find("which the current Chromium lets cover authorization") != std::string::npos) &&
                         cors.find("cannot send the request") == std::string::npos;
  r.with_api_key = r.plain && key.find("may send the request with its x-api-key header") != std::string::npos &&
                   key.find("cannot send the request") == std::string::npos;
  return r;
}

TEST_F(SessionTest, CorsVerdictAgreesWithChromium) {
  if (access("/usr/bin/chromium", X_OK) != 0) {
    GTEST_SKIP() << "headless Chromium (Debian's chromium package) is not installed";
  }
  fixture::temp_dir profile;
  // Each row's answers, set below: the API's answer after its status line,
  // its status, the answer to OPTIONS (status line and headers) and, when
  // set, the headers of a 302 from /x to /y.
  struct behaviour {
    std::string status, headers, preflight;
    std::optional<std::string> redirect;
    std::string redirect_status, location;
    std::string target_preflight, target_headers;  // other.test's answers
  };
  std::vector<behaviour> rows;
  std::mutex rows_mutex;
  // The row a request names ("?row=N") and its answers; false for none.
  auto row_of = [&](const std::string& head, size_t* row, behaviour* b) {
    const size_t at = head.find("?row=");
    *row = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 5, nullptr, 10);
    std::lock_guard<std::mutex> lock(rows_mutex);
    if (*row >= rows.size()) return false;
    *b = rows[*row];
    return true;
  };
  fixture::raw_server api(
      [&](fixture::raw_server& s, int fd) {
        const std::string& head = s.request_head();
        size_t row = 0;
        behaviour b;
        if (!row_of(head, &row, &b)) return;
        const std::string query = "?row=" + std::to_string(row);
        if (head.starts_with("OPTIONS ")) {
          s.send(fd, "HTTP/1.1 " + b.preflight + "Content-Length: 0\r\nConnection: close\r\n\r\n");
          return;
        }
        if (b.redirect && head.starts_with("GET /x")) {
          s.send(fd, "HTTP/1.1 " + b.redirect_status + "\r\nLocation: " +
                         (b.location.empty() ? "/y" + query : b.location) + "\r\n" + *b.redirect +
                         "Content-Length: 2\r\nConnection: close\r\n\r\nok");
          return;
        }
        const bool chunked = b.headers.find("chunked") != std::string::npos;
        s.send(fd, "HTTP/1.1 " + b.status + "\r\n" + b.headers + "Connection: close\r\n\r\n" +
                       (chunked ? "2\r\nok\r\n0\r\n" + std::string() : "ok"));
        if (chunked) s.send(fd, "Access-Control-Allow-Origin: *\r\n\r\n");
      },
      "127.0.0.5");
  // other.test, another origin that a redirect may lead to: its answers to
  // OPTIONS and to GET, per row.
  fixture::raw_server other(
      [&](fixture::raw_server& s, int fd) {
        const std::string& head = s.request_head();
        size_t row = 0;
        behaviour b;
        if (!row_of(head, &row, &b)) return;
        if (head.starts_with("OPTIONS ")) {
          s.send(fd, "HTTP/1.1 " + b.target_preflight + "Content-Length: 0\r\nConnection: close\r\n\r\n");
          return;
        }
        s.send(fd, "HTTP/1.1 200 OK\r\n" + b.target_headers + "Content-Length: 2\r\nConnection: close\r\n\r\nok");
      },
      "127.0.0.6");
  const std::string other_base = "http://other.test:" + std::to_string(other.port()) + "/z?row=";
  const std::string base = "http://api.test:" + std::to_string(api.port()) + "/x?row=";
  const std::string o = "http://front.test";
  const std::string length = "Content-Length: 2\r\n";
  // A preflight that a browser lets through, unless a row says otherwise.
  const std::string allowed = "204 No Content\r\nAccess-Control-Allow-Origin: " + o +
                              "\r\nAccess-Control-Allow-Headers: authorization\r\n";
  const std::string with_key = "204 No Content\r\nAccess-Control-Allow-Origin: " + o +
                               "\r\nAccess-Control-Allow-Headers: authorization, x-api-key\r\n";
  const struct {
    const char* name;
    std::string status;
    std::string headers;
    std::string typed;  // the origin as the user types it
    std::string preflight = {};
    std::optional<std::string> redirect = {};
    std::string redirect_status = "302 Found";
    std::string location = {};  // the redirect's Location; empty for /y; "other" for other.test
    std::string target_preflight = {}, target_headers = {};
  } cases[] = {
      // A redirect to another origin: the request is sent there with Origin:
      // null, and one with the API key's header needs a preflight there too;
      // Authorization is dropped on the way, so it needs none.
      {"to another origin, whose preflight allows the key", "200 OK", length, o, with_key, "Access-Control-Allow-Origin: " + o + "\r\n",
       "302 Found", "other", "204 No Content\r\nAccess-Control-Allow-Origin: null\r\nAccess-Control-Allow-Headers: x-api-key\r\n",
       "Access-Control-Allow-Origin: null\r\n"},
      {"to another origin, whose preflight does not list the key", "200 OK", length, o, with_key,
       "Access-Control-Allow-Origin: " + o + "\r\n", "302 Found", "other",
       "204 No Content\r\nAccess-Control-Allow-Origin: null\r\n", "Access-Control-Allow-Origin: null\r\n"},
      {"to another origin, whose preflight fails", "200 OK", length, o, with_key,
       "Access-Control-Allow-Origin: " + o + "\r\n", "302 Found", "other", "404 Not Found\r\n",
       "Access-Control-Allow-Origin: null\r\n"},
      // Only 301, 302, 303, 307 and 308 are redirects; only a readable
      // http(s) Location is followed.
      {"300 is a final answer", "200 OK", length, o, {}, "Access-Control-Allow-Origin: " + o + "\r\n",
       "300 Multiple Choices"},
      {"302 to a data: URL", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o, {},
       "Access-Control-Allow-Origin: " + o + "\r\n", "302 Found", "data:text/plain,hi"},
      {"302 to an ftp: URL", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o, {},
       "Access-Control-Allow-Origin: " + o + "\r\n", "302 Found", "ftp://api.test/y"},
      {"302 with an escape in its Location", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o, {},
       "Access-Control-Allow-Origin: " + o + "\r\n", "302 Found", "/y\x1b[1m"},
      // With credentials every answer on the way must allow them.
      {"302 allowing the origin, without credentials, to a target allowing both", "200 OK",
       "Access-Control-Allow-Origin: " + o + "\r\nAccess-Control-Allow-Credentials: true\r\n" + length, o, {},
       "Access-Control-Allow-Origin: " + o + "\r\n"},
      {"302 and target allowing both", "200 OK",
       "Access-Control-Allow-Origin: " + o + "\r\nAccess-Control-Allow-Credentials: true\r\n" + length, o, {},
       "Access-Control-Allow-Origin: " + o + "\r\nAccess-Control-Allow-Credentials: true\r\n"},
      // The preflight's lists must be lists of tokens.
      {"preflight allow-headers not a token list", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o,
       "204 No Content\r\nAccess-Control-Allow-Origin: " + o + "\r\nAccess-Control-Allow-Headers: x foo, authorization\r\n"},
      {"preflight allow-methods not a token list", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o,
       "204 No Content\r\nAccess-Control-Allow-Origin: " + o + "\r\nAccess-Control-Allow-Headers: authorization\r\n"
       "Access-Control-Allow-Methods: GET POST\r\n"},
      {"preflight allow-headers with an empty element", "200 OK",
       "Access-Control-Allow-Origin: " + o + "\r\n" + length, o,
       "204 No Content\r\nAccess-Control-Allow-Origin: " + o + "\r\nAccess-Control-Allow-Headers: x-other, , "
       "Authorization\r\n"},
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
      // Locations as a browser's URL parser reads them ({row}, {api} and
      // {other} stand for the row, api.test's and other.test's host:port).
      {"a tab inside the Location's path", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o, {},
       "Access-Control-Allow-Origin: " + o + "\r\n", "302 Found", "/\ty?row={row}"},
      {"a DEL inside the Location's path", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o, {},
       "Access-Control-Allow-Origin: " + o + "\r\n", "302 Found", "/y\x7f?row={row}"},
      {"http: with one slash is a path on the same host", "200 OK",
       "Access-Control-Allow-Origin: " + o + "\r\n" + length, o, {}, "Access-Control-Allow-Origin: " + o + "\r\n",
       "302 Found", "http:/{other}/z?row={row}"},
      {"a backslash is a slash", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o, {},
       "Access-Control-Allow-Origin: " + o + "\r\n", "302 Found", "/\\{other}/z?row={row}"},
      {"a scheme-relative Location with credentials", "200 OK",
       "Access-Control-Allow-Origin: " + o + "\r\n" + length, o, {}, "Access-Control-Allow-Origin: " + o + "\r\n",
       "302 Found", "//u:pw@{api}/y?row={row}"},
      {"a data: Location", "200 OK", "Access-Control-Allow-Origin: " + o + "\r\n" + length, o, {},
       "Access-Control-Allow-Origin: " + o + "\r\n", "302 Found", "data:text/plain,hi"},
  };
  std::vector<std::string> endpoints;
  auto placed = [&](std::string location, const std::string& row) {
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{row}", row},
                                      {"{api}", "api.test:" + std::to_string(api.port())},
                                      {"{other}", "other.test:" + std::to_string(other.port())}}) {
      for (size_t at = location.find(name); at != std::string::npos; at = location.find(name)) {
        location.replace(at, name.size(), value);
      }
    }
    return location;
  };
  for (const auto& c : cases) {
    const std::string row = std::to_string(endpoints.size());
    rows.push_back({c.status, c.headers, c.preflight.empty() ? allowed : c.preflight, c.redirect, c.redirect_status,
                    c.location == "other" ? other_base + row : placed(c.location, row), c.target_preflight,
                    c.target_headers});
    endpoints.push_back(base + std::to_string(endpoints.size()));
  }
  browser_page page(endpoints);
  const std::map<std::string, readable> browser = page.visit(profile.path());
  // The rows tell readable and unreadable answers apart, in the browser too.
  size_t read = 0, refused = 0;
  for (const auto& [row, r] : browser) (r.plain ? read : refused)++;
  EXPECT_GT(read, 0u);
  EXPECT_GT(refused, 0u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto found = browser.find(std::to_string(i));
    ASSERT_NE(found, browser.end()) << c.name << ": the page did not report this row's three fetches";
    check_result r = check_cors(fixture::endpoint_of(endpoints[i]), fixture::origin_of(c.typed), "authorization", fixture::here());
    check_result key = check_cors(fixture::endpoint_of(endpoints[i]), fixture::origin_of(c.typed), "x-api-key", fixture::here());
    readable program = verdict_of(shown_text(r.result), shown_text(key.result));
    EXPECT_EQ(program.plain, found->second.plain) << c.name << "\n" << shown_text(r.result);
    EXPECT_EQ(program.with_credentials, found->second.with_credentials) << c.name << "\n" << shown_text(r.result);
    EXPECT_EQ(program.with_authorization, found->second.with_authorization) << c.name << "\n" << shown_text(r.result);
    EXPECT_EQ(program.with_api_key, found->second.with_api_key) << c.name << "\n" << key.result;
  }
}

// The scan of careless matches against the browser: for every server
// policy, an attacker page at each probe origin (a sandboxed frame for
// null) fetches the API with credentials in headless Chromium, and
// velmaro warns for exactly the origins whose page could read the answer.
TEST_F(SessionTest, CorsScanAgreesWithChromium) {
  if (access("/usr/bin/chromium", X_OK) != 0) {
    GTEST_SKIP() << "headless Chromium (Debian's chromium package) is not installed";
  }
  const std::string real = "http://www.front.test";
  const struct {
    const char* name;
    std::function<bool(const std::string&)> allows;
  } policies[] = {
      {"exact", [&](const std::string& o) { return o == real; }},
      {"prefix", [&](const std::string& o) { return o.starts_with(real); }},
      {"suffix", [](const std::string& o) { return o.ends_with("www.front.test"); }},
      {"unescaped dot", [](const std::string& o) { return std::regex_match(o, std::regex("http://www.front.test")); }},
      {"null allowed", [&](const std::string& o) { return o == real || o == "null"; }},
      {"any port", [](const std::string& o) { return std::regex_match(o, std::regex(R"(http://www\.front\.test(:\d+)?)")); }},
      // The host ends at the first character that is not a letter, digit,
      // dot, dash or colon.
      {"host ends at a special character", [&](const std::string& o) {
         if (!o.starts_with(real)) return false;
         if (o.size() == real.size()) return true;
         const char next = o[real.size()];
         return std::isalnum(static_cast<unsigned char>(next)) == 0 && next != '.' && next != '-' && next != ':';
       }},
      {"localhost left in", [&](const std::string& o) { return o == real || o.starts_with("http://localhost"); }},
  };
  const std::vector<std::string> probes = {"null",
                                           "http://www.front.test.velmaro-check.invalid",
                                           "http://velmarowww.front.test",
                                           "http://wwwxfront.test",
                                           "http://velmaro-check.www.front.test",
                                           "http://www.front.test:8080",
                                           "http://www.front.test_.velmaro-check.invalid",
                                           "http://localhost"};
  fixture::http_server api("127.0.0.5", 0);
  api.server.Get("/scan", [&](const httplib::Request& req, httplib::Response& res) {
    const size_t row = std::strtoul(req.get_param_value("row").c_str(), nullptr, 10);
    const std::string origin = req.get_header_value("Origin");
    if (row < std::size(policies) && policies[row].allows(origin)) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Credentials", "true");
    }
    res.set_content("ok", "text/plain");
  });
  api.start();
  const std::string api_base = "http://api.test:" + std::to_string(api.port()) + "/scan?row=";
  // The attacker pages, every one on 127.0.0.8 port 80 whatever its name.
  std::mutex mutex;
  std::map<std::string, bool> read;  // "row probe" -> read with credentials
  fixture::http_server pages("127.0.0.8", 80);
  const std::string probe_script =
      "<script>\nconst q = new URLSearchParams(location.search);\n"
      "fetch('" + api_base + "' + q.get('row'), {mode: 'cors', credentials: 'include'})\n"
      "  .then(r => r.text()).then(() => 'ok', () => 'fail')\n"
      "  .then(v => fetch('http://front.test/result?row=' + q.get('row') + '&probe=' + q.get('probe') + '&v=' + v,"
      " {mode: 'no-cors'}));\n</script>\n";
  pages.server.Get("/probe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(probe_script, "text/html");
  });
  pages.server.Get("/result", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex);
    read[req.get_param_value("row") + " " + req.get_param_value("probe")] = req.get_param_value("v") == "ok";
    res.status = 204;
  });
  std::string frames;
  for (size_t row = 0; row < std::size(policies); ++row) {
    for (size_t p = 0; p < probes.size(); ++p) {
      const std::string query = "/probe?row=" + std::to_string(row) + "&probe=" + std::to_string(p);
      frames += probes[p] == "null" ? "<iframe sandbox='allow-scripts' src='http://front.test" + query + "'></iframe>\n"
                                    : "<iframe src='" + probes[p] + query + "'></iframe>\n";
    }
  }
  pages.server.Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_content(frames, "text/html"); });
  pages.start();
  // The same pages on another port, and on this machine's own name, which
  // Chromium resolves to loopback whatever its rules say.
  fixture::http_server other_port("127.0.0.8", 8080), loopback("127.0.0.1", 80);
  for (fixture::http_server* more : {&other_port, &loopback}) {
    more->server.Get("/probe", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(probe_script, "text/html");
    });
    more->start();
  }
  fixture::temp_dir profile;
  fixture::launch l;
  l.argv = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-sync",
            "--disable-component-update", "--disable-background-networking", "--user-data-dir=" + profile.path(),
            "--host-resolver-rules=MAP front.test 127.0.0.8, MAP *.front.test 127.0.0.8, MAP velmarowww.front.test "
            "127.0.0.8, MAP wwwxfront.test 127.0.0.8, MAP www.front.test.velmaro-check.invalid 127.0.0.8, MAP "
            "www.front.test_.velmaro-check.invalid 127.0.0.8, MAP localhost 127.0.0.1, MAP "
            "api.test 127.0.0.5, MAP * ~NOTFOUND",
            "--virtual-time-budget=60000", "--dump-dom", "http://front.test/"};
  l.timeout_seconds = 90;
  fixture::run_program(l);
  std::lock_guard<std::mutex> lock(mutex);
  for (size_t p = 0; p < probes.size(); ++p) {
    EXPECT_EQ(read.count("0 " + std::to_string(p)), 1u) << probes[p] << " did not report";
  }
  ASSERT_EQ(read.size(), std::size(policies) * probes.size()) << "not every frame reported";
  size_t readable = 0;
  for (size_t row = 0; row < std::size(policies); ++row) {
    check_result r = check_cors(fixture::endpoint_of(api_base + std::to_string(row)), fixture::origin_of(real), {}, fixture::here());
    std::vector<std::string> warned;
    for (const fact& f : r.facts) {
      if (f.kind != finding::cors_origin_class) continue;
      const std::string shown = shown_text(f.detail);
      warned.push_back(shown.substr(0, shown.find(" (")));
    }
    for (size_t p = 0; p < probes.size(); ++p) {
      const bool browser = read[std::to_string(row) + " " + std::to_string(p)];
      readable += browser;
      const bool program = std::find(warned.begin(), warned.end(), probes[p]) != warned.end();
      EXPECT_EQ(program, browser) << policies[row].name << ": " << probes[p] << "\n" << shown_text(r.result);
    }
  }
  // The rows tell origins that get in from those that do not, in the browser too.
  EXPECT_GT(readable, 0u);
  EXPECT_LT(readable, std::size(policies) * probes.size());
}

}  // namespace
}  // namespace velmaro
