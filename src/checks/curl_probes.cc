#include "checks/curl_probes.h"

#include <initializer_list>

#include "common/userinfo.h"

namespace velmaro {
namespace {

struct probe_options {
  curl_probe probe;
  std::initializer_list<const char*> options;
};

// Every probe is silent (-s), follows no redirect and fails on no HTTP status.
const probe_options probe_table[] = {
    {curl_probe::connectivity, {"-s", "-o", "/dev/null"}},
    {curl_probe::status_code, {"-s", "-o", "/dev/null", "-w", "%{http_code}"}},
    {curl_probe::headers, {"-s", "-D", "-", "-o", "/dev/null", "-A", "Mozilla/5.0 (API Tool)"}},
    {curl_probe::cors, {"-s", "-D", "-", "-o", "/dev/null"}},
    {curl_probe::latency, {"-s", "-w", "%{time_total}", "-o", "/dev/null"}},
    {curl_probe::authentication, {"-s", "-w", "%{http_code}"}},
};

}  // namespace

std::vector<std::string> curl_command(curl_probe probe, const std::string& url,
                                      const std::string& extra_header, const std::string& body_path) {
  std::vector<std::string> argv{"curl"};
  for (const auto& row : probe_table) {
    if (row.probe == probe) argv.insert(argv.end(), row.options.begin(), row.options.end());
  }
  if (!body_path.empty()) {
    argv.push_back("-o");
    argv.push_back(body_path);
  }
  if (!extra_header.empty()) {
    argv.push_back("-H");
    argv.push_back(extra_header);
  }
  if (!url.empty()) argv.push_back(url);
  return argv;
}

curl_invocation curl_request(curl_probe probe, const std::string& url, const std::string& extra_header,
                             const std::string& body_path, std::string config) {
  bool url_in_config = has_password(url);
  if (url_in_config) config += "url = " + curl_config_quote(url) + "\n";
  curl_invocation run{curl_command(probe, url_in_config ? std::string() : url, extra_header, body_path), {}};
  if (!config.empty()) {
    // Before the URL, which stays the last argument.
    auto at = url_in_config || url.empty() ? run.argv.end() : run.argv.end() - 1;
    run.argv.insert(at, {"-K", "-"});
    run.config = std::move(config);
  }
  return run;
}

check_result run_curl(const curl_invocation& curl, run_options options, int* exit_code) {
  if (!curl.config.empty()) options.stdin_data = curl.config;
  return run_cmd(curl.argv, options, exit_code);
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
