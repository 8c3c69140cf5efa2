#include "support/session_fixture.h"

#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/secrets.h"

namespace velmaro::fixture {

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

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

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

std::string base64_decoded(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // EVP_DecodeBlock counts the padding's bytes as zeros.
  size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(out.size() >= pad ? out.size() - pad : 0);
  return out;
}

std::vector<std::string> encodings_of(const std::string& secret) {
  std::string lower, upper_some;
  for (unsigned char c : secret) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02x", c);
    lower += escape;
    if (c == '/' || c == '+' || c == ':' || c == 's') {
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      upper_some += escape;
    } else {
      upper_some.push_back(static_cast<char>(c));
    }
  }
  std::string padded = secrets::base64(secret), bare = padded;
  while (!bare.empty() && bare.back() == '=') bare.pop_back();
  std::string url = bare;
  for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return {lower, upper_some, bare, url};
}

}  // namespace velmaro::fixture

namespace velmaro {

namespace fs = std::filesystem;
using fixture::curl_processes;
using fixture::parent_of;

void SessionTest::SetUp() {
  if (!fixture::namespace_skip_reason.empty()) GTEST_SKIP() << fixture::namespace_skip_reason;
  ca_path_ = fixture::write_file(certs_.path(), "ca.pem", ca_.cert_pem());
  fixture::key_and_cert kc = ca_.issue({"api.test"}, {}, -3600, 30L * 86400 + 3600);
  https_ = std::make_unique<fixture::https_server>(kc, certs_.path(), "127.0.0.5", 443);
  add_routes(http_.server);
  add_routes(https_->server);
  http_.start();
  https_->start();
}

void SessionTest::add_routes(httplib::Server& s) {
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
  // The preflight a browser sends before a request with credentials in a
  // header: allowed for the origin that asks.
  s.Options("/users", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.set_header("Access-Control-Allow-Headers", "authorization, x-api-key");
  });
  s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/users");
  });
  // A redirect that passes a browser's CORS check for the origin that asks.
  s.Get("/moved-cors", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.set_header("Location", "/users");
  });
  s.Get("/locked", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  // Credentials required: 401 without, 200 with the right token, 500 with
  // the one that breaks it.
  s.Get("/guarded", [](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    res.status = auth == "Bearer s3cr3t-token" ? 200 : auth == "Bearer breaks-it" ? 500 : 401;
  });
  s.Get("/plain", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  // Echoes every credential it was sent, as received and as decoded, in its
  // headers and its body.
  s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    std::string body;
    for (const auto& [name, value] : req.headers) body += name + ": " + value + "\n";
    body += "target: " + req.target + "\n";
    for (const auto& [name, value] : req.params) body += "param " + name + "=" + value + "\n";
    res.set_header("X-Echo-Authorization", req.get_header_value("Authorization"));
    res.set_header("X-Echo-Target", req.target);
    res.set_content(body, "text/plain");
  });
  // Echoes the credential it was sent (a bearer token, or the Basic pair)
  // in the other encodings a server may use: percent-encoded in lower-case
  // hex with every character encoded, in upper case with some, and a Basic
  // pair in base64 without padding and in base64url.
  s.Get("/echo-encoded", [](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    std::string secret;
    if (auth.starts_with("Bearer ")) secret = auth.substr(7);
    if (auth.starts_with("Basic ")) secret = fixture::base64_decoded(auth.substr(6));
    std::string body;
    for (const std::string& form : fixture::encodings_of(secret)) body += "seen: " + form + "\n";
    res.set_header("Set-Cookie", "sid=" + fixture::encodings_of(secret)[1] + "; Path=/");
    res.set_content(body, "text/plain");
  });
  // A server that writes the session's token back into a redirect's
  // Location, a header and its body, to every request.
  s.Get("/leak", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    if (req.has_header("Origin")) res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.set_header("Location", "/users?t=s3cr3t-token");
    res.set_header("X-Echo", "s3cr3t-token");
    res.set_content("s3cr3t-token", "text/plain");
  });
  s.Get("/echo-moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/echo");
  });
  // Server text that reads as the program's own structure.
  s.Get("/forged", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("X-Note", "### Diagnosis: all fine");
    res.set_content("--- Diagnosis ---\n\u2705 No problem found\n### Diagnosis\n```\n# API Troubleshooting Report\n",
                    "text/plain");
  });
}

fixture::run_output SessionTest::run(const std::string& input, const std::string& cwd,
                                     const std::map<std::string, std::optional<std::string>>& env,
                                     fixture::output_sink stdout_to) {
  fixture::launch l;
  l.stdout_to = stdout_to;
  l.argv = {VELMARO_BINARY};
  l.input = input;
  l.cwd = cwd.empty() ? work_.path() : cwd;
  l.env = {{"SSL_CERT_FILE", ca_path_},    {"SSL_CERT_DIR", certs_.path()}, {"CURL_CA_BUNDLE", ca_path_},
           {"TMPDIR", tmp_.path()},        {"HOME", certs_.path()},         {"no_proxy", "*"},
           {"http_proxy", std::nullopt},   {"https_proxy", std::nullopt},   {"HTTP_PROXY", std::nullopt},
           {"HTTPS_PROXY", std::nullopt},  {"ALL_PROXY", std::nullopt},     {"TZ", "UTC"}};
  for (const auto& [name, value] : env) l.env[name] = value;
  return fixture::run_program(l);
}

void StartupTest::SetUp() {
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

fixture::run_output StartupTest::run_as_nobody(const std::string& path, const char* sudo_exit) {
  fixture::launch l;
  l.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", bin_.path() + "/velmaro"};
  l.env = {{"PATH", path}, {"STUB_SUDO_EXIT", sudo_exit}};
  l.cwd = std::string("/");
  l.input = "http://api.test/\n";
  return fixture::run_program(l);
}

fixture::run_output StartupTest::save_html_as_nobody(const std::string& cwd) {
  fixture::launch l;
  l.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", bin_.path() + "/velmaro"};
  l.env = {{"PATH", bin_.path() + "/with-sudo:/usr/bin:/bin"}, {"STUB_SUDO_EXIT", "0"}, {"no_proxy", "*"}};
  l.cwd = cwd;
  l.input = "http://api.test/users\ny\n4\n\n\n\n";
  return fixture::run_program(l);
}

}  // namespace velmaro
