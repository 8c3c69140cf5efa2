#include "session/session.h"

#include <ctime>
#include <future>
#include <optional>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "checks/auth_check.h"
#include "checks/cors.h"
#include "checks/dns_check.h"
#include "checks/http_probes.h"
#include "checks/port_check.h"
#include "checks/tls_check.h"
#include "checks/proxy.h"
#include "curl/curl_adapter.h"
#include "curl/failure_text.h"
#include "common/environment.h"
#include "common/secrets.h"
#include "common/signals.h"
#include "common/text.h"
#include "common/url.h"
#include "report/diagnosis.h"
#include "report/report.h"
#include "session/auth_settings.h"
#include "session/console.h"
#include "session/answers.h"
#include "session/startup.h"
#include "session/run_and_print.h"

namespace velmaro {
namespace {

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

// The report in the chosen form, and in text form for the case where the
// HTML file cannot be saved.
struct report_pieces {
  bool as_html = false;
  std::vector<std::string> report;
  std::vector<std::string> text_report;
  // Every section's check, title and result, for the diagnosis.
  std::vector<diagnosed_section> results;

  // Runs and shows one check; its facts are marked as that check's. Once
  // standard output is lost, nothing more is run.
  check_result add(check_id id, const std::string& title, const std::function<check_result()>& check,
                   int limit_seconds, std::string_view announcement = {}) {
    if (!output_intact()) return {};
    section_piece s = run_and_print(title, check, as_html, limit_seconds, announcement);
    report.push_back(std::move(s.piece));
    text_report.push_back(std::move(s.text_piece));
    for (fact& f : s.result.facts) {
      f.check = id;
      if (f.curl_exit >= 0) f.curl_cause = curl_exit_of(f.curl_exit);
    }
    results.push_back({id, title, s.result});
    return std::move(s.result);
  }
};

}  // namespace

namespace {

// The waiting limits shown by the progress line: the resolver has none, the
// port check 5 s to connect, the TLS check 5 s to connect and 5 s for the
// handshake, every curl run 15 s.
constexpr int no_limit = 0, port_limit = 5, tls_limit = 10, curl_limit = 15;

// TLS on the port an https endpoint names, else on 443.
int tls_port_of(const endpoint_url& endpoint) { return endpoint.is_https() ? endpoint.port : 443; }

// The TLS check asks the operator nothing: it starts as soon as the DNS
// check has the addresses, in a thread of its own, while curl's first
// request runs, and its result is shown in its place after the port check.
// The thread starts with every handled signal blocked, so that the handlers
// always run in the main thread; it reads run, which nothing changes from
// here on.
// When no thread can be started, the future stays empty and the check runs
// in its place instead.
std::future<check_result> start_tls_check(const check_context& run) {
  const int port = tls_port_of(run.endpoint);
  signals::blocker blocked;
  try {
    return std::async(std::launch::async,
                      [&run, port] { return check_ssl_on_port(run, port, std::chrono::seconds(5)); });
  } catch (const std::system_error&) {
    return {};
  }
}

// The name is looked up once, by the DNS check; the connectivity, port and
// TLS checks go on with its addresses.
void add_name_checks(report_pieces& pieces, check_context& run, std::future<check_result>* tls) {
  pieces.add(check_id::dns, "DNS Resolution", [&] { return dns_lookup(run); }, no_limit,
             "Running DNS check...");
  if (output_intact()) *tls = start_tls_check(run);
  pieces.add(check_id::connectivity, "Connectivity Test",
             [&] { return curl_ping_check(run); }, curl_limit,
             "Running curl to verify API endpoint is operational...");
}

// The port the operator chooses, when the answer is one.
void add_port_check(report_pieces& pieces, check_context& run) {
  int port = 0;
  switch (parse_port_answer(ask("Enter a port to check (e.g., 443, 80, 8080): "), &port)) {
    case port_answer::valid:
      pieces.add(
          check_id::port, "Port " + std::to_string(port) + " Check",
          [&] { return check_open_port(run, port); },
          port_limit);
      break;
    case port_answer::not_a_number:
      std::cout << mark_fail << " Invalid port. Skipping port check." << std::endl;
      break;
    case port_answer::out_of_range:
      std::cout << mark_fail << " Port must be between 1 and 65535. Skipping port check." << std::endl;
      break;
  }
}

// The TLS check's result, from the thread that start_tls_check began.
void add_tls_check(report_pieces& pieces, check_context& run, std::future<check_result>& tls) {
  const endpoint_url& endpoint = run.endpoint;
  pieces.add(
      check_id::tls, "SSL Certificate Validation",
      [&] {
        check_result r =
            tls.valid() ? tls.get() : check_ssl_on_port(run, tls_port_of(endpoint), std::chrono::seconds(5));
        for (fact& f : r.facts) f.endpoint_port = endpoint.is_https();
        if (!endpoint.is_https()) {
          append_line(r.result, "The endpoint itself is plain HTTP on port " + own(std::to_string(endpoint.port)) +
                                    ": its requests are not encrypted. This check looked for TLS on " +
                                    echoed(endpoint.tls_name()) + ":443.");
          r.facts.push_back({finding::plain_http, {}});
        }
        return r;
      },
      tls_limit);
}

// curl's requests: the status, the headers, CORS, the latency and the
// authenticated request.
void add_request_checks(report_pieces& pieces, check_context& run, const auth_data& auth,
                        const origin_value& cors_origin) {
  const check_result status = pieces.add(
      check_id::status, "HTTP Status Code", [&] { return check_status_code(run); }, curl_limit);
  pieces.add(check_id::headers, "HTTP Headers", [&] { return check_headers(run); }, curl_limit);
  const std::string preflight_header = preflight_header_for(auth);
  pieces.add(
      check_id::cors, "CORS Header Check",
      [&] { return check_cors(run, cors_origin, preflight_header); }, curl_limit);
  pieces.add(check_id::latency, "Latency", [&] { return measure_latency(run); }, curl_limit);
  pieces.add(
      check_id::authentication, "Authentication Test",
      [&] {
        // The status check's request carried no credentials: the same
        // class of answer shows nothing about them.
        int status_without = 0;
        for (const fact& f : status.facts) {
          if (f.kind == finding::http_status) status_without = f.status;
        }
        return check_authentication(run, auth, status_without);
      },
      curl_limit);
}

}  // namespace

int run_session() {
  // The environment the checks read, once: every check and every curl run
  // gets this value.
  const environment env = environment::of_process();
  print_banner();
  verify_sudo_session();
  check_linux_tools();

  std::cout << "\n";
  const std::optional<endpoint_url> parsed =
      parse_endpoint(trim(ask("Enter the API endpoint (e.g., https://api.example.com): ")));
  if (!parsed) {
    std::cout << mark_fail << " Invalid endpoint format. Must be a full URL starting with http:// or https://"
              << std::endl;
    return 0;
  }

  std::cout << "\n";
  report_pieces pieces;
  pieces.as_html = lower_ascii(trim(ask("Generate an HTML report? [Y/N]: "))) == "y";
  const endpoint_url& endpoint = *parsed;
  // Every secret the session knows is masked wherever text is shown: the
  // endpoint's password (so the host string and the file name carry it
  // masked too) and those of curl's proxy variables. Only curl gets them.
  secrets::remember_as(endpoint.text, endpoint.shown);
  secrets::remember_pair(endpoint.user, endpoint.password);
  remember_proxy_secrets(env);
  const std::string timestamp = local_timestamp();
  const auth_data auth = ask_auth_settings();
  remember_credentials(auth);

  // An origin carries scheme, host and port, never user-info.
  const std::string default_origin = endpoint.default_origin();
  const std::string typed_origin =
      trim(ask("Enter frontend origin URL for CORS test (default: " + echoed(default_origin) + "): "));
  const origin_value cors_origin =
      parse_origin(typed_origin.empty() ? default_origin : typed_origin, !typed_origin.empty());

  pieces.report.push_back(report_header(endpoint.text, timestamp, pieces.as_html));
  pieces.text_report.push_back(report_header(endpoint.text, timestamp, false));

  // One context for every check: the endpoint, the environment read above
  // and curl's options that carry it.
  check_context run(endpoint, env);
  // Ends (and is waited for) before run.
  std::future<check_result> tls;
  add_name_checks(pieces, run, &tls);
  ask("Press Enter to continue...");
  add_port_check(pieces, run);
  add_tls_check(pieces, run, tls);
  add_request_checks(pieces, run, auth, cors_origin);

  // One statement from the nine results, last on the console and in both
  // reports.
  diagnosis_input findings{pieces.results, endpoint.host, endpoint.is_https(), cors_origin.serialized};
  findings.userinfo = !endpoint.user.empty();
  findings.curl_limit_seconds = static_cast<double>(curl_time_limit(std::chrono::milliseconds(15000)).count()) / 1000.0;
  pieces.add(check_id::other, "Diagnosis", [&] { return diagnose(findings); }, no_limit);

  if (!output_intact()) return 1;
  return finish_report(pieces.report, endpoint.authority, pieces.as_html, pieces.text_report) ? 0 : 1;
}

}  // namespace velmaro
