#include "checks/cors_scan.h"

#include <sys/mman.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "checks/cors_headers.h"
#include "checks/cors_redirects.h"
#include "checks/response_body.h"
#include "common/output_edge.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace velmaro {
namespace {

// An origin that a server matching carelessly lets in, derived from the
// front end's: what CORS misconfiguration scanners probe for.
struct probe_class {
  std::string origin;
  std::string name;  // the class, as a line names it
};

std::vector<probe_class> probe_classes(const origin_value& real) {
  std::vector<probe_class> out{{std::string(unowned_origin), "an origin nobody owns"},
                               {"null", "null, the origin of sandboxed frames and data: documents, which any site can "
                                        "make"}};
  if (real.host.empty() || real.host.front() == '[') return out;
  const std::string port = real.port.empty() ? std::string() : ":" + real.port;
  const std::string& scheme = real.scheme;
  const std::string& host = real.host;
  out.push_back({scheme + "://" + host + ".velmaro-check.invalid" + port,
                 "a prefix match: the server lets in an origin that only starts like " + host});
  out.push_back({scheme + "://velmaro" + host + port,
                 "a suffix match: the server lets in an origin that only ends like " + host});
  if (const size_t dot = host.find('.'); dot != std::string::npos) {
    std::string any = host;
    any[dot] = 'x';
    out.push_back({scheme + "://" + any + port, "an unescaped dot: the server's pattern takes a dot of " + host +
                                                    " for any character"});
  }
  if (scheme == "https") {
    out.push_back({"http://" + host + port, "plain http: a page served without TLS, which anyone on the network can "
                                            "forge, is let in"});
  }
  out.push_back({scheme + "://velmaro-check." + host + port,
                 "any subdomain: a page on any subdomain of " + host + " is let in"});
  // The same host on another port: a pattern that allows any port.
  int other_port = scheme == "https" ? 8443 : 8080;
  if (long typed = 0; !real.port.empty() && std::from_chars(real.port.data(), real.port.data() + real.port.size(),
                                                              typed).ec == std::errc()) {
    other_port = typed < 65535 ? static_cast<int>(typed) + 1 : 65534;
  }
  out.push_back({scheme + "://" + host + ":" + std::to_string(other_port),
                 "another port: the server lets in " + host + " on any port, where another service may run"});
  // A character that a browser accepts in a host, right after the real one:
  // a pattern that stops at "not a letter, digit, dot or dash" lets it in.
  out.push_back({scheme + "://" + host + "_.velmaro-check.invalid" + port,
                 "a special character after the host: the server's pattern ends " + host +
                     " at a character it does not expect"});
  if (host != "localhost") {
    out.push_back({"http://localhost", "a loopback origin: any page served on a visitor's own machine is let in"});
  }
  return out;
}

std::vector<probe_class> scan_classes(const endpoint_url& endpoint, const origin_value& origin) {
  // A URL with user-info is one a browser's fetch refuses at all.
  if (!endpoint.user.empty() || endpoint.has_password()) return {};
  const origin_value real =
      origin.host.empty() ? parse_origin(endpoint.default_origin(), false) : origin;
  std::vector<probe_class> classes;
  for (probe_class& c : probe_classes(real)) {
    if (c.origin != real.serialized) classes.push_back(std::move(c));
  }
  return classes;
}

// Requests of the scan, all at once in one curl run within the check's
// bound: each one's reply, by its place; nullopt for one that got no reply
// in time. *trouble says why no request could be sent, when none could.
std::vector<std::optional<curl_reply>> all_at_once(const std::vector<parallel_request>& requests,
                                                   const curl_options& options, cors_clock::time_point deadline,
                                                   text* trouble) {
  std::vector<std::optional<curl_reply>> replies(requests.size());
  curl_options left = options;
  if (requests.empty() || !time_left(options, deadline, &left)) return replies;
  // Each request's header block goes to a file of its own in memory, with
  // no name anywhere: nothing to remove, whatever ends the run.
  std::vector<unique_fd> files;
  for (size_t i = 0; i < requests.size(); ++i) {
    files.emplace_back(memfd_create("velmaro-cors-headers", MFD_CLOEXEC));
    if (!files.back()) {
      *trouble = own(errno_text(errno));
      return replies;
    }
    left.pass_fds.push_back(files.back().get());
  }
  // Each connection is closed after its answer: a server that keeps a
  // worker for each idle connection would leave the requests beyond its
  // workers waiting until curl ends.
  std::vector<parallel_request> closing = requests;
  for (parallel_request& request : closing) request.headers.push_back("Connection: close");
  curl_outcome run = run_curl(curl_parallel(curl_probe::cors, closing, left.timeout), left);
  // curl never ran (it could not be started, or a value held a NUL): not
  // the bound, so the line that names the origins says why.
  if (run.runner_failed && !run.timed_out) *trouble = run.words;
  for (curl_reply& reply : run.replies) {
    if (reply.index >= requests.size()) continue;
    // As a header block is read from standard output: CR LF as LF.
    const std::string block = read_prefix(files[reply.index].get(), curl_header_total_limit + curl_header_line_limit);
    reply.headers.clear();
    for (size_t i = 0; i < block.size(); ++i) {
      if (block[i] == '\r' && i + 1 < block.size() && block[i + 1] == '\n') continue;
      reply.headers.push_back(block[i]);
    }
    replies[reply.index] = std::move(reply);
  }
  return replies;
}

// Whether a scan request ran out of time rather than getting an answer.
bool out_of_time_reply(const std::optional<curl_reply>& reply) { return !reply || reply->exit_code == 28; }

}  // namespace

void scan_origins(const endpoint_url& endpoint, const origin_value& origin, const curl_options& options,
                  cors_clock::time_point deadline, check_result* r) {
  const std::vector<probe_class> classes = scan_classes(endpoint, origin);
  if (classes.empty()) return;
  std::vector<parallel_request> requests;
  for (const probe_class& c : classes) requests.push_back({endpoint.curl_text, {"Origin: " + c.origin}});
  text trouble;
  const std::vector<std::optional<curl_reply>> first = all_at_once(requests, options, deadline, &trouble);
  // Each class's walk along its redirects; the walks ask their next hops
  // together, one run a hop.
  enum class state { no_answer, no_verdict, walking };
  std::vector<state> states(classes.size(), state::no_answer);
  std::vector<redirect_walk> walks(classes.size());
  for (size_t i = 0; i < classes.size(); ++i) {
    if (out_of_time_reply(first[i])) {
      states[i] = state::no_verdict;
    } else if (first[i]->exit_code == 0) {
      states[i] = state::walking;
      walks[i] = start_walk(endpoint, classes[i].origin, *first[i]);
    }
  }
  for (;;) {
    std::vector<size_t> hopping;
    std::vector<parallel_request> hops;
    for (size_t i = 0; i < classes.size(); ++i) {
      if (states[i] == state::walking && next_hop(walks[i], options, deadline)) {
        hopping.push_back(i);
        hops.push_back({walks[i].next.curl_text, {"Origin: " + walks[i].t.sent}});
      }
    }
    if (hopping.empty()) break;
    const std::vector<std::optional<curl_reply>> answers = all_at_once(hops, options, deadline, &trouble);
    for (size_t k = 0; k < hopping.size(); ++k) {
      redirect_walk& w = walks[hopping[k]];
      const std::optional<curl_reply>& a = answers[k];
      if (a && a->exit_code == 0) {
        take_hop(w, options, true, false, {}, *a);
      } else {
        const text cause = a ? "curl's exit code " + own(std::to_string(a->exit_code)) : text("no reply");
        take_hop(w, options, false, out_of_time_reply(a), cause, {});
      }
    }
  }
  // A server that lets in an origin nobody owns lets in every class: that
  // one line says it (it is the first class).
  text unjudged;
  for (size_t i = 0; i < classes.size(); ++i) {
    const probe_class& c = classes[i];
    const bool unknown = states[i] == state::no_verdict || (states[i] == state::walking && !walks[i].t.unknown.empty());
    if (unknown) {
      if (!unjudged.empty()) unjudged += ", ";
      unjudged += echoed(c.origin);
      continue;
    }
    if (states[i] != state::walking || !walk_open(walks[i])) continue;
    const cors_trail& t = walks[i].t;
    text refusal;
    cors_verdict(t.final_reply.headers, c.origin, &refusal, t.sent);
    if (!refusal.empty()) continue;
    const allowance allowed = allowance_of(t.final_reply.headers);
    // Every origin under "*": the wildcard note has said it.
    if (allowed.origin == "*") continue;
    const bool with_credentials = allowed.credentials && t.credentials_refusal.empty();
    const bool unowned = c.origin == unowned_origin;
    if (with_credentials && unowned) {
      append_line(r->result, marked(mark_warn, "Any web site can read this API's answers with its visitors' cookies: "
                                               "the server allows " + echoed(c.origin) +
                                               ", an origin nobody owns, with Access-Control-Allow-Credentials: true."));
      r->facts.push_back({finding::cors_any_origin, echoed(c.origin), request_kind::cors, 0});
    } else if (with_credentials) {
      append_line(r->result, marked(mark_warn, "A page on " + echoed(c.origin) +
                                                   " can read this API's answers with its visitors' cookies: the "
                                                   "server allows it with Access-Control-Allow-Credentials: true (" +
                                                   echoed(c.name) + ")."));
      r->facts.push_back({finding::cors_origin_class, echoed(c.origin) + " (" + echoed(c.name) + ")", request_kind::cors, 0});
    } else if (unowned) {
      append_line(r->result, "The server also allows " + echoed(c.origin) +
                                 ", an origin nobody owns: any web site may read its answers, though not with "
                                 "credentials.");
    } else {
      append_line(r->result, "The server also allows " + echoed(c.origin) + ", though not with credentials (" +
                                 echoed(c.name) + ").");
    }
    if (unowned) break;
  }
  if (!trouble.empty() && !unjudged.empty()) {
    append_line(r->result, marked(mark_warn, "The scan of origins that careless matching lets in could not run (" +
                                                 trouble + "), so there is no verdict for: " + unjudged + "."));
    r->facts.push_back({finding::cors_scan_unfinished, unjudged, request_kind::cors, 0});
  } else if (!unjudged.empty()) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(options.timeout.count()) / 1000.0);
    append_line(r->result, marked(mark_warn, "The CORS check's " + own(seconds) +
                                                 " s ran out before a verdict for: " + unjudged + "."));
    r->facts.push_back({finding::cors_scan_unfinished, unjudged, request_kind::cors, 0});
  }
}

std::vector<std::string> scan_origins_for(const endpoint_url& endpoint, const origin_value& origin) {
  std::vector<std::string> origins;
  for (const probe_class& c : scan_classes(endpoint, origin)) origins.push_back(c.origin);
  return origins;
}

}  // namespace velmaro
