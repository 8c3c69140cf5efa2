#pragma once
// The curl adapter: the command line of every HTTP-level probe, in one
// place, and curl's reply read back as a typed value. Each list
// starts with the program name and ends with the target URL; nothing goes
// through a shell, so user text reaches curl as one argument each.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "curl/command_runner.h"
#include "common/check_result.h"
#include "common/url.h"

namespace velmaro {

// follow: the one look past a redirecting endpoint, following its redirects
// as curl -L does.
enum class curl_probe { connectivity, status_code, headers, cors, preflight, latency, authentication, follow };

// The full argument vector for a probe. Each of extra_headers is added with
// -H (the CORS probe's Origin header). For the authentication probe,
// body_path receives the body. An empty url is left out.
// index is the request's place in a run of several, which its write-out
// names.
std::vector<std::string> curl_command(curl_probe probe, const std::string& url,
                                      const std::vector<std::string>& extra_headers = {},
                                      const std::string& body_path = {}, size_t index = 0);

// The URL a request goes to, and whether it carries a secret (a password, or
// an API key in its query) and so must stay off the command line.
struct curl_target {
  std::string url;
  bool secret = false;
};

// The URL as curl gets it: one that carries user-info (a password or a user
// name) goes through curl's configuration on standard input, never its
// argument list.
curl_target target_of(const endpoint_url& url);

// curl's limit for making a connection, as the port and TLS checks have.
inline constexpr int curl_connect_limit_seconds = 5;

// One curl run: its argument vector and the configuration it reads from
// standard input ("-K -"), empty when it reads none.
struct curl_invocation {
  std::vector<std::string> argv;
  std::string config;
  // Made by curl_parallel, whose requests each write out a reply of their
  // own, however many there are (one included).
  bool parallel = false;
};

// The probe's command line, with config (credential lines, already in curl's
// configuration syntax) passed through standard input. A secret target joins
// the configuration too, so that it never appears in the argument list that
// every local user can read.
curl_invocation curl_request(curl_probe probe, const curl_target& target,
                             const std::vector<std::string>& extra_headers = {},
                             const std::string& body_path = {}, std::string config = {});

// What curl said about one request, parsed from its raw output before any
// of it is shown: its write-out fields and the header block it wrote.
struct curl_reply {
  // curl wrote out its fields: it ran to its end.
  bool written = false;
  // The final answer's status code, and a proxy's answer to CONNECT; 0 for none.
  int http_code = 0;
  int connect_code = 0;
  // Where curl connected last; empty (and 0) when it never connected.
  std::string remote_ip;
  int remote_port = 0;
  // curl's times in seconds, each counted from the start of the request.
  double time_namelookup = 0, time_connect = 0, time_appconnect = 0, time_starttransfer = 0, time_total = 0;
  // Where a redirect answer points, as libcurl resolved it; empty for none.
  std::string redirect_url;
  // The URL curl asked last and how many redirects it followed (-L).
  std::string url_effective;
  int redirects = 0;
  // The final answer's WWW-Authenticate and Retry-After, as sent.
  std::string www_authenticate;
  std::string retry_after;
  // Its Content-Type, and the front end its Server and Via fields name.
  std::string content_type, server, via;
  // The rate limit it states: RateLimit-Remaining and -Reset, and their
  // X-RateLimit- forms, as sent.
  std::string ratelimit_remaining, ratelimit_reset, x_ratelimit_remaining, x_ratelimit_reset;
  // The header block of the probes that write one (-D -), as received, with
  // each CR LF pair read as LF.
  std::string headers;
  // curl's exit code for this request alone; -1 when not written out.
  int exit_code = -1;
  // The request's place in its run (curl_parallel).
  size_t index = 0;
};

// One curl run as a check reads it.
struct curl_outcome {
  // curl exited with status 0 within the limit: a response arrived.
  bool success = false;
  curl_reply reply;
  // For a run of curl_parallel (of one request too), each one's reply, by the
  // order they ended in; also those that ended before the runner stopped curl.
  std::vector<curl_reply> replies;
  // Why curl failed, for display in one line: curl's own message ("curl:
  // (7) Failed to connect ...") as outside text, or the runner's message.
  // Empty on success.
  text cause;
  // When the runner stopped curl or could not start it: why, in words that
  // stand inside a sentence (no mark).
  text words;
  // curl gave up because its time ran out (or the runner stopped it).
  bool timed_out = false;
  // The runner gave the message in cause (curl did not run to its end).
  bool runner_failed = false;
  int exit_code = -1;
  // curl stopped reading because the headers it had received, all
  // together, passed its limit: a receive error (56) after a header block
  // that came within one header line (100 KiB at most) of that limit.
  bool headers_over_limit = false;
  // curl stopped at one header line over its limit: curl 7.88 says "Out of
  // memory" (27) after the status line had arrived. Without a status line,
  // 27 is the machine running out of memory, told in curl's own words.
  bool header_line_over_limit = false;
};

// The size of all the response headers curl accepts together (curl 7.88:
// 300 KiB), and of one header line (100 KiB); past the first it stops with
// a receive error, without writing out the line that passed it.
inline constexpr size_t curl_header_total_limit = 300 * 1024;
inline constexpr size_t curl_header_line_limit = 100 * 1024;

// The options of a check's curl runs: the runner's, with the environment
// the session read, which curl gets over the process's own. It has to be
// given: a check never reads the process's environment behind the session's
// back. Copies share the one environment.
struct curl_options : run_options {
  explicit curl_options(const environment& read) : environment_read(std::make_shared<const environment>(read)) {
    env = environment_read.get();
  }
  // The environment env points to.
  std::shared_ptr<const environment> environment_read;
  const environment& environment_given() const { return *environment_read; }
};

// Runs the invocation through run_cmd, its configuration (if any) on the
// child's standard input. curl is given a time limit a little under the
// runner's, so that on a slow transfer it still reports how far it got and
// what status it received; the runner's own limit stays as the backstop.
curl_outcome run_curl(const curl_invocation& curl, const curl_options& options);

// One probe of the endpoint (curl_request, then run_curl), with
// extra_headers added.
curl_outcome run_probe(curl_probe probe, const endpoint_url& endpoint, const curl_options& options,
                       const std::vector<std::string>& extra_headers = {});

// How far curl's connection got, where its write-out tells: no connection
// (no remote address), a TCP connection whose TLS handshake never finished
// (an address, no connect time, https), connected; unknown for the probes
// that write out neither.
enum class connection_state { unknown, none, tcp_only, connected };

// What a failed run tells the diagnosis, as one fact with curl's exit code
// and the request it came from: the name did not resolve (6), nothing
// accepted the connection (7), no answer to it in time (28 with no
// connection), a TLS handshake that stalled (28 after TCP only), the time
// ran out otherwise (28), the TLS handshake failed (35), the certificate did
// not verify (60), a header over curl's limit (27), or another failure.
// where names the endpoint's "host:port". Empty on success.
std::vector<fact> failure_facts(const curl_outcome& run, request_kind request, const std::string& where,
                                connection_state connection = connection_state::unknown);

// A failed probe's result: the check's own line, then why curl failed, a
// line in plain words where curl's says little, and the failure's fact.
check_result probe_failure(const text& line, const text& cause, const curl_outcome& run, request_kind request,
                           const std::string& where, connection_state connection = connection_state::unknown);

// A line in plain words for the curl failures whose message says little to
// most readers (a status line missing, a header over curl's limit); empty
// for the others.
text plain_words(const curl_outcome& run);

// The cause of a failed run: "HTTP {code} received, then {cause}" when curl
// had received a status before it failed, the cause alone otherwise.
text cause_after_status(const curl_outcome& run);

// A line saying that curl's configuration file (the first of
// $CURL_HOME/.curlrc, $XDG_CONFIG_HOME/.curlrc and ~/.curlrc that exists)
// is not read, since every probe runs curl with -q; empty when none exists.
text curl_config_file_note(const environment& env);

// One request of a run of curl_parallel: where it goes and its extra headers.
// url must hold no secret.
struct parallel_request {
  std::string url;
  std::vector<std::string> headers;
};

// Requests of one header probe all at once in one curl run (--parallel),
// each with its own limits. Their header blocks do not go to standard
// output, where they would interleave: request i writes its own to the
// caller's descriptor run_options::pass_fds[i]. Replies come in the order
// the requests end; each names its request (curl_reply::index).
// REQUIRES: probe writes a header block (cors, preflight, headers).
curl_invocation curl_parallel(curl_probe probe, const std::vector<parallel_request>& requests,
                              std::chrono::milliseconds limit);

// Every reply in curl's standard output for a run of several requests, in
// the order curl wrote them; a request curl did not get to has no reply.
std::vector<curl_reply> read_curl_replies(std::string_view raw_out);

// Reads curl's standard output, as written by a probe of curl_command, into
// its reply: the header block, then the fields of the write-out that every
// probe ends with. Without the write-out (curl did not run to its end),
// written stays false and headers holds all there is.
curl_reply read_curl_reply(std::string_view raw_out);

// The time limit handed to curl for a runner limit: half a second less, or
// a quarter less for limits under two seconds.
std::chrono::milliseconds curl_time_limit(std::chrono::milliseconds runner_limit);

// Quotes a value for curl's configuration syntax: wrapped in double quotes,
// with backslash, double quote and the control characters curl unescapes
// written as escapes, so the value arrives byte for byte.
std::string curl_config_quote(std::string_view value);

}  // namespace velmaro
