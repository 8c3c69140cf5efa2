#pragma once
// The curl command line of every HTTP-level probe, in one place. Each list
// starts with the program name and ends with the target URL; nothing goes
// through a shell, so user text reaches curl as one argument each.

#include <string>
#include <string_view>
#include <vector>

#include "checks/command_runner.h"

namespace velmaro {

enum class curl_probe { connectivity, status_code, headers, cors, latency, authentication };

// The full argument vector for a probe. extra_header is added with -H when not
// empty (the CORS probe's Origin header). For the authentication probe,
// body_path receives the body. An empty url is left out.
std::vector<std::string> curl_command(curl_probe probe, const std::string& url,
                                      const std::string& extra_header = {},
                                      const std::string& body_path = {});

// One curl run: its argument vector and the configuration it reads from
// standard input ("-K -"), empty when it reads none.
struct curl_invocation {
  std::vector<std::string> argv;
  std::string config;
};

// The probe's command line, with config (credential lines, already in curl's
// configuration syntax) passed through standard input. A URL that carries a
// password joins the configuration too, so that it never appears in the
// argument list that every local user can read; url may be empty when
// config already names it.
curl_invocation curl_request(curl_probe probe, const std::string& url, const std::string& extra_header = {},
                             const std::string& body_path = {}, std::string config = {});

// Runs the invocation through run_cmd, its configuration (if any) on the
// child's standard input; options and exit_code as for run_cmd.
check_result run_curl(const curl_invocation& curl, run_options options = {}, int* exit_code = nullptr);

// Quotes a value for curl's configuration syntax: wrapped in double quotes,
// with backslash, double quote and the control characters curl unescapes
// written as escapes, so the value arrives byte for byte.
std::string curl_config_quote(std::string_view value);

}  // namespace velmaro
