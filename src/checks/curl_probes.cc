#include "checks/curl_probes.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "checks/failure_text.h"
#include "common/secrets.h"

namespace velmaro {
namespace {

struct probe_options {
  curl_probe probe;
  std::initializer_list<const char*> options;
};

// Every probe is silent (-s) but for its error message (-S), which is the
// cause a failed check shows; it follows no redirect and fails on no HTTP
// status. The connectivity probe also says what a proxy answered to CONNECT,
// when and where curl connected
// (a time of 0 with an address: the TCP connection was made, the TLS
// handshake never finished), the status probe where a redirect points, and
// the latency probe the times of the request's phases after its total, then
// the address it reached (none: its connection was never made).
const probe_options probe_table[] = {
    {curl_probe::connectivity, {"-s", "-S", "-o", "/dev/null", "-w", "%{http_connect} %{time_connect} %{remote_ip} %{remote_port}"}},
    {curl_probe::status_code, {"-s", "-S", "-o", "/dev/null", "-w", "%{http_code}\n%{redirect_url}"}},
    {curl_probe::headers, {"-s", "-S", "-D", "-", "-o", "/dev/null", "-A", "Mozilla/5.0 (API Tool)"}},
    {curl_probe::cors, {"-s", "-S", "-D", "-", "-o", "/dev/null"}},
    {curl_probe::preflight, {"-s", "-S", "-D", "-", "-o", "/dev/null", "-X", "OPTIONS"}},
    {curl_probe::latency,
     {"-s", "-S", "-w", "%{time_total} %{time_namelookup} %{time_connect} %{time_appconnect} %{time_starttransfer} %{remote_ip}",
      "-o", "/dev/null"}},
    {curl_probe::authentication, {"-s", "-S", "-w", "%{http_code}\n%header{www-authenticate}"}},
};

// curl's exit status when its time limit ran out.
constexpr int curl_timed_out = 28;

// curl's one-line message: the first line of what it wrote to standard
// error that starts with "curl: ", without the advice lines after it.
std::string curl_message(const std::string& err, int exit_code) {
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    std::string_view line = std::string_view(err).substr(start, end == std::string::npos ? end : end - start);
    if (line.starts_with("curl: ")) return one_line(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!err.empty()) return one_line(err.substr(0, err.find('\n')));
  return "curl exited with status " + std::to_string(exit_code) + " and gave no reason.";
}

}  // namespace

std::vector<std::string> curl_command(curl_probe probe, const std::string& url,
                                      const std::vector<std::string>& extra_headers, const std::string& body_path) {
  // -q, first of all: curl reads no configuration file, so that every
  // probe runs as written here, whatever ~/.curlrc holds.
  std::vector<std::string> argv{"curl", "-q"};
  for (const auto& row : probe_table) {
    if (row.probe == probe) argv.insert(argv.end(), row.options.begin(), row.options.end());
  }
  if (!body_path.empty()) {
    argv.push_back("-o");
    argv.push_back(body_path);
  }
  for (const std::string& header : extra_headers) {
    argv.push_back("-H");
    argv.push_back(header);
  }
  if (!url.empty()) argv.push_back(url);
  return argv;
}

curl_invocation curl_request(curl_probe probe, const curl_target& target,
                             const std::vector<std::string>& extra_headers, const std::string& body_path,
                             std::string config) {
  if (target.secret) config += "url = " + curl_config_quote(target.url) + "\n";
  curl_invocation run{curl_command(probe, target.secret ? std::string() : target.url, extra_headers, body_path), {}};
  if (!config.empty()) {
    // Before the URL, which stays the last argument.
    auto at = target.secret || target.url.empty() ? run.argv.end() : run.argv.end() - 1;
    run.argv.insert(at, {"-K", "-"});
    run.config = std::move(config);
  }
  return run;
}

std::chrono::milliseconds curl_time_limit(std::chrono::milliseconds runner_limit) {
  using std::chrono::milliseconds;
  return runner_limit - (runner_limit >= milliseconds(2000) ? milliseconds(500) : runner_limit / 4);
}

curl_outcome run_curl(const curl_invocation& curl, run_options options) {
  // curl reads every argument and configuration value as a C string: a NUL
  // would end an origin or a credential early, and the request would carry
  // what is left. Such an answer is refused before anything is sent.
  bool holds_nul = curl.config.find('\0') != std::string::npos;
  for (const std::string& arg : curl.argv) holds_nul = holds_nul || arg.find('\0') != std::string::npos;
  if (holds_nul) {
    curl_outcome refused;
    refused.runner_failed = true;
    refused.text = refused.cause =
        "Nothing was sent: an answer for this request holds a NUL byte, which curl would take as the end of the value.";
    return refused;
  }
  if (!curl.config.empty()) options.stdin_data = curl.config;
  std::vector<std::string> argv = curl.argv;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f",
                static_cast<double>(curl_time_limit(options.timeout).count()) / 1000.0);
  // A host that drops packets costs 5 s per request, as in the port and
  // TLS checks, not the whole limit.
  argv.insert(argv.begin() + 2,
              {"--connect-timeout", std::to_string(curl_connect_limit_seconds), "--max-time", seconds});

  run_details details;
  check_result run = run_cmd(argv, options, &details);
  curl_outcome outcome;
  outcome.success = run.success;
  outcome.exit_code = details.exit_code;
  outcome.runner_failed = details.timed_out || details.runner_failed;
  if (outcome.runner_failed) {
    outcome.text = outcome.cause = run.result;
    outcome.timed_out = details.timed_out;
    return outcome;
  }
  // What curl wrote comes from the server: masked, and kept from passing
  // for the program's own structure, before anything reads or cuts it.
  outcome.text = outside_block(details.out);
  if (!run.success) {
    outcome.cause = curl_message(details.err, details.exit_code);
    outcome.timed_out = details.exit_code == curl_timed_out;
  }
  return outcome;
}

std::string curl_config_file_note() {
  // The files curl's manual lists, in its order of looking.
  std::vector<std::string> candidates;
  for (const char* dir : {"CURL_HOME", "XDG_CONFIG_HOME", "HOME"}) {
    if (const char* value = std::getenv(dir); value != nullptr && *value != '\0') {
      candidates.push_back(std::string(value) + "/.curlrc");
    }
  }
  for (const auto& path : candidates) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      return "curl's configuration file " + one_line(path) +
             " is not read by these checks: they run curl with -q, so that its requests are the ones shown here.";
    }
  }
  return {};
}

std::vector<fact> failure_facts(const curl_outcome& run, request_kind request, const std::string& where,
                                connection_state connection) {
  if (run.success) return {};
  fact f{finding::curl_failed, run.cause, request, run.exit_code, where};
  if (run.runner_failed) {
    // The runner stopped curl, or never started it: no exit code of curl's.
    f.curl_exit = -1;
    if (run.timed_out) f.kind = finding::timed_out;
    return {f};
  }
  switch (run.exit_code) {
    case 6: f.kind = finding::name_not_resolved; break;
    case 7: f.kind = finding::connection_refused; break;
    case 27: f.kind = finding::header_too_large; break;
    case curl_timed_out:
      f.kind = connection == connection_state::none          ? finding::no_answer
               : connection == connection_state::tcp_only    ? finding::tls_stalled
                                                             : finding::timed_out;
      break;
    case 35: f.kind = finding::tls_failed; break;
    case 60: f.kind = finding::certificate_untrusted; break;
    default: break;
  }
  return {f};
}

check_result probe_failure(std::string_view line, const std::string& cause, const curl_outcome& run,
                           request_kind request, const std::string& where, connection_state connection) {
  check_result r{marked(mark_fail, line) + "\n" + cause, false, failure_facts(run, request, where, connection)};
  if (std::string words = plain_words(run); !words.empty()) append_line(r.result, words);
  return r;
}

std::string plain_words(const curl_outcome& run) {
  if (run.success || run.runner_failed) return {};
  return std::string(curl_failure_words(run.exit_code));
}

std::string cause_after_status(const curl_outcome& run) {
  const std::string code = run.text.substr(0, run.text.find('\n'));
  bool received = !run.runner_failed && code.size() == 3 && code != "000" &&
                  code.find_first_not_of("0123456789") == std::string::npos;
  return received ? "HTTP " + code + " received, then " + run.cause : run.cause;
}

std::string curl_config_quote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default: out.push_back(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace velmaro
