#include "curl/curl_adapter.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>

#include "curl/failure_text.h"
#include "common/output_edge.h"
#include "common/secrets.h"
#include "common/text.h"

namespace velmaro {
namespace {

struct probe_options {
  curl_probe probe;
  std::initializer_list<const char*> options;
};

// Every probe is silent (-s) but for its error message (-S), which is the
// cause a failed check shows; it follows no redirect and fails on no HTTP
// status. Each ends with the same write-out (reply_format), which
// read_curl_reply parses; the header probes write the header block before it.
const probe_options probe_table[] = {
    {curl_probe::connectivity, {"-s", "-S", "-o", "/dev/null"}},
    // The body goes to the file the status check names.
    {curl_probe::status_code, {"-s", "-S"}},
    {curl_probe::headers, {"-s", "-S", "-D", "-", "-o", "/dev/null", "-A", "Mozilla/5.0 (API Tool)"}},
    {curl_probe::cors, {"-s", "-S", "-D", "-", "-o", "/dev/null"}},
    {curl_probe::preflight, {"-s", "-S", "-D", "-", "-o", "/dev/null", "-X", "OPTIONS"}},
    {curl_probe::latency, {"-s", "-S", "-o", "/dev/null"}},
    {curl_probe::authentication, {"-s", "-S"}},
    // Credentials go to the endpoint's own host only, as curl -L sends them.
    {curl_probe::follow, {"-s", "-S", "-o", "/dev/null", "-L", "--max-redirs", "10"}},
};

// The line that opens and closes the write-out: random for each run of the
// program, so that no header a server sends can pass for it.
const std::string& reply_marker() {
  static const std::string marker = [] {
    unsigned char bytes[12] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      // Without the kernel's randomness the clock's bits still make it unguessable enough for a server.
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * (i % 8)));
    }
    std::string text = "velmaro-";
    for (unsigned char b : bytes) {
      text.push_back("0123456789abcdef"[b >> 4]);
      text.push_back("0123456789abcdef"[b & 15]);
    }
    return text;
  }();
  return marker;
}

// The fields every probe writes out, one a line, in the order read_curl_reply reads them.
constexpr const char* reply_fields[] = {
    "%{http_code}",       "%{http_connect}",  "%{remote_ip}",        "%{remote_port}",
    "%{time_namelookup}", "%{time_connect}",  "%{time_appconnect}",  "%{time_starttransfer}",
    "%{time_total}",      "%{redirect_url}",  "%header{www-authenticate}", "%header{retry-after}",
    "%{url_effective}",   "%{num_redirects}",     "%{exitcode}",
    "%{content_type}",    "%header{server}",      "%header{via}",
    "%header{ratelimit-remaining}", "%header{ratelimit-reset}",
    "%header{x-ratelimit-remaining}", "%header{x-ratelimit-reset}",
};

// The write-out of request index of a run: the fields, then the index, so
// that a reply names its request whatever order replies come in.
std::string reply_format(size_t index) {
  // curl turns each "\n" of a write-out into a line end.
  std::string format = "\\n" + reply_marker() + "\\n";
  for (const char* field : reply_fields) format.append(field).append("\\n");
  return format + std::to_string(index) + "\\n" + reply_marker() + "\\n";
}

int read_int(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

double read_seconds(std::string_view text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}


// curl's one-line message: the first line of what it wrote to standard
// error that starts with "curl: ", without the advice lines after it.
text curl_message(const std::string& err, int exit_code) {
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    std::string_view line = std::string_view(err).substr(start, end == std::string::npos ? end : end - start);
    if (line.starts_with("curl: ")) return outside(outside_kind::curl, line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!err.empty()) return outside(outside_kind::curl, err.substr(0, err.find('\n')));
  return "curl exited with status " + own(std::to_string(exit_code)) + " and gave no reason.";
}

// The options that take a value, as curl_command and run_curl write them.
bool takes_value(std::string_view option) {
  for (std::string_view o : {"-o", "-w", "-D", "-A", "-H", "-X", "-K", "--max-redirs", "--connect-timeout",
                             "--max-time", "--parallel-max"}) {
    if (option == o) return true;
  }
  return false;
}

// The command line argv (after "curl -q") in curl's configuration syntax,
// config standing where argv reads it ("-K -"): each option on a line of
// its own, its value quoted, the URL as "url".
std::string as_config(const std::vector<std::string>& argv, const std::string& config) {
  std::string out;
  for (size_t i = 2; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "-K" && i + 1 < argv.size() && argv[i + 1] == "-") {
      out += config;
      ++i;
    } else if (takes_value(arg) && i + 1 < argv.size()) {
      out += arg + " " + curl_config_quote(argv[i + 1]) + "\n";
      ++i;
    } else if (arg.starts_with('-')) {
      out += arg + "\n";
    } else {
      out += "url = " + curl_config_quote(arg) + "\n";
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> curl_command(curl_probe probe, const std::string& url,
                                      const std::vector<std::string>& extra_headers, const std::string& body_path,
                                      size_t index) {
  // -q, first of all: curl reads no configuration file, so that every
  // probe runs as written here, whatever ~/.curlrc holds.
  std::vector<std::string> argv{"curl", "-q"};
  for (const auto& row : probe_table) {
    if (row.probe == probe) argv.insert(argv.end(), row.options.begin(), row.options.end());
  }
  argv.push_back("-w");
  argv.push_back(reply_format(index));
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

curl_invocation curl_parallel(curl_probe probe, const std::vector<parallel_request>& requests,
                              std::chrono::milliseconds limit) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(curl_time_limit(limit).count()) / 1000.0);
  curl_invocation run;
  run.parallel = true;
  for (size_t i = 0; i < requests.size(); ++i) {
    std::vector<std::string> one = curl_command(probe, requests[i].url, requests[i].headers, {}, i);
    // Transfers at once write their header lines between each other's:
    // each request writes its own file.
    for (size_t k = 0; k + 1 < one.size(); ++k) {
      if (one[k] == "-D") one[k + 1] = passed_fd_path(i);
    }
    if (i == 0) {
      run.argv = std::move(one);
      run.argv.insert(run.argv.begin() + 2, {"--parallel", "--parallel-immediate", "--parallel-max",
                                             std::to_string(std::max<size_t>(requests.size(), 1))});
      continue;
    }
    run.argv.push_back("--next");
    run.argv.insert(run.argv.end(), {"--connect-timeout", std::to_string(curl_connect_limit_seconds), "--max-time",
                                     seconds});
    run.argv.insert(run.argv.end(), one.begin() + 2, one.end());
  }
  return run;
}

std::vector<curl_reply> read_curl_replies(std::string_view raw_out) {
  std::vector<curl_reply> replies;
  const std::string& marker = reply_marker();
  const std::string opening = "\n" + marker + "\n";
  // Each reply: its header block, the opening marker, its fields, the
  // closing marker.
  while (!raw_out.empty()) {
    const size_t open = raw_out.find(opening);
    if (open == std::string_view::npos) break;
    const size_t close = raw_out.find(marker + "\n", open + opening.size());
    if (close == std::string_view::npos) break;
    const std::string_view one = raw_out.substr(0, close + marker.size() + 1);
    replies.push_back(read_curl_reply(one));
    if (!replies.back().written) {
      replies.pop_back();
      break;
    }
    raw_out.remove_prefix(one.size());
  }
  return replies;
}

curl_target target_of(const endpoint_url& url) { return {url.curl_text, url.has_password() || !url.user.empty()}; }

curl_outcome run_probe(curl_probe probe, const endpoint_url& endpoint, const curl_options& options,
                       const std::vector<std::string>& extra_headers) {
  return run_curl(curl_request(probe, target_of(endpoint), extra_headers), options);
}

std::chrono::milliseconds curl_time_limit(std::chrono::milliseconds runner_limit) {
  using std::chrono::milliseconds;
  return runner_limit - (runner_limit >= milliseconds(2000) ? milliseconds(500) : runner_limit / 4);
}

curl_outcome run_curl(const curl_invocation& curl, const curl_options& given) {
  run_options options = given;
  // curl reads every argument and configuration value as a C string: a NUL
  // would end an origin or a credential early, and the request would carry
  // what is left. Such an answer is refused before anything is sent.
  bool holds_nul = curl.config.find('\0') != std::string::npos;
  for (const std::string& arg : curl.argv) holds_nul = holds_nul || arg.find('\0') != std::string::npos;
  if (holds_nul) {
    curl_outcome refused;
    refused.runner_failed = true;
    refused.cause =
        "Nothing was sent: an answer for this request holds a NUL byte, which curl would take as the end of the value.";
    refused.words = refused.cause;
    return refused;
  }
  std::vector<std::string> argv = curl.argv;
  std::string config = curl.config;
  // A secret in any form in any argument (a Location that echoed the
  // token, say) takes the whole command to the configuration: the argument
  // vector, which every local user can read, holds only curl's name, -q and
  // where to read the rest.
  bool secret_argument = false;
  for (size_t i = 1; i < argv.size() && !secret_argument; ++i) secret_argument = secrets::holds(argv[i]);
  if (secret_argument) {
    config = as_config(argv, config);
    argv = {"curl", "-q", "-K", "-"};
  }
  if (!config.empty()) options.stdin_data = config;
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
    outcome.cause = run.result;
    outcome.timed_out = details.timed_out;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", static_cast<double>(options.timeout.count()) / 1000.0);
    outcome.words = details.timed_out ? "curl did not finish within " + own(limit) + " s and was stopped"
                                      : "curl could not be run: " + own(details.error);
    // The requests of a run that had ended keep their replies.
    if (curl.parallel) outcome.replies = read_curl_replies(details.raw_out);
    return outcome;
  }
  // Read as it arrived: what is shown of it is masked and escaped where it is written out.
  outcome.reply = read_curl_reply(details.raw_out);
  if (curl.parallel) outcome.replies = read_curl_replies(details.raw_out);
  outcome.headers_over_limit = curl_exit_of(details.exit_code) == curl_exit::receive_error &&
                               outcome.reply.headers.size() > curl_header_total_limit - curl_header_line_limit;
  outcome.header_line_over_limit =
      curl_exit_of(details.exit_code) == curl_exit::out_of_memory && outcome.reply.http_code != 0;
  if (!run.success) {
    outcome.cause = curl_message(details.err, details.exit_code);
    outcome.timed_out = curl_exit_of(details.exit_code) == curl_exit::timed_out;
  }
  return outcome;
}

text curl_config_file_note(const environment& env) {
  // The files curl's manual lists, in its order of looking.
  std::vector<std::string> candidates;
  for (const char* dir : {"CURL_HOME", "XDG_CONFIG_HOME", "HOME"}) {
    if (const std::string* value = env.set(dir)) candidates.push_back(*value + "/.curlrc");
  }
  for (const auto& path : candidates) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      return "curl's configuration file " + outside(outside_kind::environment, path) +
             " is not read by these checks: they run curl with -q, so that its requests are the ones shown here.";
    }
  }
  return {};
}

std::vector<fact> failure_facts(const curl_outcome& run, request_kind request, const std::string& where,
                                connection_state connection) {
  if (run.success) return {};
  fact f{finding::curl_failed, run.runner_failed ? run.words : run.cause, request, run.exit_code, where};
  // The status that had arrived before curl gave up, if any.
  if (!run.runner_failed) f.status = run.reply.http_code;
  if (run.runner_failed) {
    // The runner stopped curl, or never started it: no exit code of curl's.
    f.curl_exit = -1;
    if (run.timed_out) f.kind = finding::timed_out;
    return {f};
  }
  f.kind = run.headers_over_limit || run.header_line_over_limit ? finding::header_too_large
                                                                 : translate(curl_exit_of(run.exit_code)).kind;
  if (f.kind == finding::timed_out) {
    // How far the connection got tells which limit fired.
    f.kind = connection == connection_state::none       ? finding::no_answer
             : connection == connection_state::tcp_only ? finding::tls_stalled
                                                        : finding::timed_out;
  }
  return {f};
}

check_result probe_failure(const text& line, const text& cause, const curl_outcome& run, request_kind request,
                           const std::string& where, connection_state connection) {
  check_result r{marked(mark_fail, line) + "\n" + cause, false, failure_facts(run, request, where, connection)};
  if (text words = plain_words(run); !words.empty()) append_line(r.result, words);
  return r;
}

text plain_words(const curl_outcome& run) {
  if (run.success || run.runner_failed) return {};
  if (run.headers_over_limit) return "The response headers were larger, all together, than the 300 KiB curl accepts.";
  if (run.header_line_over_limit) {
    return "A response header was larger than curl accepts; the machine did not run out of memory.";
  }
  return own(curl_failure_words(run.exit_code));
}

text cause_after_status(const curl_outcome& run) {
  if (run.runner_failed) return run.words;
  const int code = run.reply.http_code;
  // A redirect may end at another protocol's server, whose reply code is no HTTP status.
  const std::string scheme = lower_ascii(run.reply.url_effective.substr(0, run.reply.url_effective.find(':')));
  const text kind = run.reply.url_effective.empty() || scheme == "http" || scheme == "https"
                        ? text("HTTP ")
                        : own(scheme) + " reply ";
  return code > 0 ? kind + own(std::to_string(code)) + " received, then " + run.cause : run.cause;
}

curl_reply read_curl_reply(std::string_view raw_out) {
  curl_reply reply;
  const std::string& marker = reply_marker();
  // The write-out closes with the marker and opens with it on the line
  // before its fields: a header line equal to it cannot be sent, since the
  // marker is new to each run of the program.
  const std::string closing = marker + "\n", opening = "\n" + marker + "\n";
  std::string_view fields;
  if (raw_out.ends_with(closing)) {
    const std::string_view before = raw_out.substr(0, raw_out.size() - closing.size());
    if (const size_t open = before.rfind(opening); open != std::string_view::npos) {
      fields = before.substr(open + opening.size());
      raw_out = raw_out.substr(0, open);
    }
  }
  // CR LF pairs as LF; a lone CR stays where it is, to be shown.
  reply.headers.reserve(raw_out.size());
  for (size_t i = 0; i < raw_out.size(); ++i) {
    if (raw_out[i] == '\r' && i + 1 < raw_out.size() && raw_out[i + 1] == '\n') continue;
    reply.headers.push_back(raw_out[i]);
  }
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < fields.size();) {
    const size_t end = fields.find('\n', start);
    if (end == std::string_view::npos) break;
    std::string_view line = fields.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  if (lines.size() != std::size(reply_fields) + 1) return reply;
  reply.written = true;
  reply.http_code = read_int(lines[0]);
  reply.connect_code = read_int(lines[1]);
  reply.remote_ip = lines[2];
  reply.remote_port = read_int(lines[3]);
  reply.time_namelookup = read_seconds(lines[4]);
  reply.time_connect = read_seconds(lines[5]);
  reply.time_appconnect = read_seconds(lines[6]);
  reply.time_starttransfer = read_seconds(lines[7]);
  reply.time_total = read_seconds(lines[8]);
  reply.redirect_url = lines[9];
  reply.www_authenticate = lines[10];
  reply.retry_after = lines[11];
  reply.url_effective = lines[12];
  reply.redirects = read_int(lines[13]);
  reply.exit_code = read_int(lines[14]);
  reply.content_type = lines[15];
  reply.server = lines[16];
  reply.via = lines[17];
  reply.ratelimit_remaining = lines[18];
  reply.ratelimit_reset = lines[19];
  reply.x_ratelimit_remaining = lines[20];
  reply.x_ratelimit_reset = lines[21];
  reply.index = static_cast<size_t>(read_int(lines[22]));
  return reply;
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
