// Whole sessions against a local TLS server, in a private network namespace,
// side by side with the seven curl runs a session makes: how much the program's
// own work (start-up, DNS, TCP, TLS, rendering) adds, and its own peak memory.
// Usage: session_bench [pairs] (default 31). Needs root for the namespace.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checks/auth_check.h"
#include "checks/cors.h"
#include "common/unique_fd.h"
#include "curl/curl_adapter.h"
#include "support/http_server.h"
#include "support/namespace.h"
#include "support/tls_fixture.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
namespace fx = velmaro::fixture;

const std::string endpoint = "https://api.test/users";
const std::string answers = endpoint + "\nn\n1\nbench-token\n\n\n443\n";

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// VmHWM of a running process, in kB; 0 when it cannot be read.
long peak_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct session_run {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// One session with piped answers. Its peak memory is read once its report
// has begun, the last moment it is sure to be running.
session_run run_session(const std::string& binary, const std::string& input = answers) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
  session_run r;
  auto start = clock_type::now();
  pid_t pid;
  int rc = posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) return {};
  ssize_t ignored = write(in[1], input.data(), input.size());
  (void)ignored;
  close(in[1]);
  std::string text;
  char buf[8192];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
    if (r.peak_kb == 0 && text.find("No HTML report generated") != std::string::npos) r.peak_kb = peak_kb(pid);
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.seconds = seconds_since(start);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         text.find("Authentication successful (HTTP 200)") != std::string::npos &&
         text.find("\u2705 SSL Certificate Information") != std::string::npos;
  return r;
}

// The same seven curl runs, back to back, as the session makes them.
double run_curls() {
  velmaro::auth_data auth;
  auth.type = velmaro::auth_type::bearer;
  auth.token = "bench-token";
  auto start = clock_type::now();
  for (auto probe : {velmaro::curl_probe::connectivity, velmaro::curl_probe::status_code,
                     velmaro::curl_probe::headers, velmaro::curl_probe::latency}) {
    velmaro::run_cmd(velmaro::curl_command(probe, endpoint));
  }
  velmaro::run_cmd(velmaro::curl_command(velmaro::curl_probe::cors, endpoint, {"Origin: https://api.test"}));
  // The scan of careless matches: one curl run with a request for each
  // origin, all at once, each writing its headers to a file of its own.
  const velmaro::endpoint_url parsed = velmaro::parse_endpoint(endpoint).value();
  std::vector<velmaro::parallel_request> scan;
  for (const std::string& origin : velmaro::scan_origins_for(parsed, velmaro::parse_origin("https://api.test", false))) {
    scan.push_back({endpoint, {"Origin: " + origin, "Connection: close"}});
  }
  fx::temp_dir headers;
  std::vector<velmaro::unique_fd> files;
  velmaro::run_options scan_options;
  for (size_t i = 0; i < scan.size(); ++i) {
    files.emplace_back(::open((headers.path() + "/h" + std::to_string(i)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    scan_options.pass_fds.push_back(files.back().get());
  }
  velmaro::run_cmd(velmaro::curl_parallel(velmaro::curl_probe::cors, scan, std::chrono::milliseconds(15000)).argv,
                   scan_options);
  fx::temp_dir body;
  velmaro::curl_invocation curl = velmaro::curl_request(velmaro::curl_probe::authentication, {endpoint, false}, {},
                                                        body.path() + "/body", velmaro::auth_curl_config(parsed, auth));
  velmaro::run_options options;
  options.stdin_data = curl.config;
  velmaro::run_cmd(curl.argv, options);
  return seconds_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int pairs = argc > 1 ? std::atoi(argv[1]) : 31;
  std::string reason = fx::enter_private_namespace();
  if (!reason.empty()) {
    std::printf("session benchmark skipped: %s\n", reason.c_str());
    return 0;
  }

  // A test authority, trusted the way a real system trusts its roots: in a
  // hashed directory beside the system bundle. With SSL_CERT_DIR alone, curl
  // and the program read the system's own bundle file and this directory,
  // as they read /etc/ssl/certs: curl parses the whole bundle, the program
  // finds the authority in the directory and never needs the bundle.
  fx::test_ca ca;
  fx::temp_dir dir, hashed;
  fx::write_file(hashed.path(), ca.hashed_name(), ca.cert_pem());
  unsetenv("SSL_CERT_FILE");
  unsetenv("CURL_CA_BUNDLE");
  setenv("SSL_CERT_DIR", hashed.path().c_str(), 1);
  setenv("TMPDIR", dir.path().c_str(), 1);
  setenv("TZ", "UTC", 1);
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) unsetenv(proxy);

  fx::https_server server(ca.issue({"api.test"}, {}), dir.path(), "127.0.0.5", 443);
  server.server.Get("/users", [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.get_header_value("Authorization") == "Bearer bench-token" || !req.has_header("Authorization")
                     ? 200
                     : 401;
    if (req.has_header("Origin")) res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.set_content("{\"users\":[]}", "application/json");
  });
  server.start();

  std::string binary = VELMARO_BINARY;
  run_session(binary);  // warm the caches once
  run_curls();
  std::vector<double> sessions, curls, own;
  long peak = 0;
  for (int i = 0; i < pairs; ++i) {
    session_run s = run_session(binary);
    if (!s.ok) {
      std::printf("a session did not complete as expected\n");
      return 1;
    }
    sessions.push_back(s.seconds);
    peak = std::max(peak, s.peak_kb);
    curls.push_back(run_curls());
    own.push_back(sessions.back() - curls.back());
  }
  // Each pair ran back to back, so its difference is the program's own cost
  // with the machine's drift cancelled.
  double session_median = median(sessions), curl_median = median(curls), own_median = median(own);
  std::printf("%d alternating pairs: session median %.1f ms, seven curl runs median %.1f ms, ratio %.3f\n", pairs,
              session_median * 1000, curl_median * 1000, session_median / curl_median);
  std::printf("program's own cost (median of pair differences) %.1f ms, ratio %.3f\n", own_median * 1000,
              (curl_median + own_median) / curl_median);
  std::printf("program peak memory (VmHWM): %ld kB = %.2f MiB\n", peak, peak / 1024.0);
  // A host whose packets are dropped: every connection waits its 5 seconds
  // (port, TLS and every curl run).
  session_run dead = run_session(binary, "http://dead.test/users\nn\n4\n\n\n80\n");
  std::printf("dead host (dropped packets), one whole session: %.1f s\n", dead.seconds);
  return 0;
}
