#include "checks/curl_probes.h"

#include <initializer_list>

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
    // Credentials and, in query mode, the URL come through "-K -" on a pipe,
    // never through the argument list that every local user can read.
    {curl_probe::authentication, {"-s", "-w", "%{http_code}", "-K", "-"}},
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
