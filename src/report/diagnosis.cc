#include "report/diagnosis.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "common/http_status.h"
#include "common/output_edge.h"
#include "report/diagnosis_sentences.h"

namespace velmaro {
namespace {

using values = std::vector<std::pair<std::string_view, text>>;

// Adds one line to a list: the mark, then the sentence with {section},
// {detail}, {host}, {origin} and the other values filled in.
struct sayer {
  std::function<void(std::vector<text>&, std::string_view, std::string_view, const std::string&, const text&,
                     values)>
      add;
  void operator()(std::vector<text>& to, std::string_view mark, std::string_view sentence, const std::string& title,
                  const text& detail = {}, values more = {}) const {
    add(to, mark, sentence, title, detail, std::move(more));
  }
};

// A fact and the section that holds it.
struct located {
  const diagnosed_section* section = nullptr;
  const fact* f = nullptr;
  explicit operator bool() const { return f != nullptr; }
};

bool from_curl(const fact& f) { return f.request != request_kind::own; }

// The first fact of a kind, in run order, that pred accepts.
template <typename Pred>
located first_fact(const diagnosis_input& in, finding kind, Pred pred) {
  for (const auto& s : in.sections) {
    for (const auto& f : s.result.facts) {
      if (f.kind == kind && pred(f)) return {&s, &f};
    }
  }
  return {};
}

located first_fact(const diagnosis_input& in, finding kind) {
  return first_fact(in, kind, [](const fact&) { return true; });
}

// The port check's evidence that curl's connect limit ran out on refusals:
// on the endpoint's port, two or more of the host's addresses refused while
// another accepted. curl tries them one after another.
located refusing_addresses(const diagnosis_input& in) {
  return first_fact(in, finding::address_unanswered, [](const fact& g) {
    return !from_curl(g) && g.endpoint_port && g.word == "refused" && g.status >= 2;
  });
}

// Its values: how many refuse, and the address that accepts.
void add_refusing(const located& refusing, values* v) {
  v->emplace_back("count", own(std::to_string(refusing.f->status)));
  v->emplace_back("accepting", refusing.f->evidence);
}

// The kinds that stop a request before any answer: a root cause when
// curl's requests met it.
bool stops_requests(finding kind) {
  switch (kind) {
    case finding::name_not_resolved:
    case finding::proxy_refused:
    case finding::connection_refused:
    case finding::no_answer:
    case finding::tls_stalled:
    case finding::not_tls:
    case finding::tls_failed:
    case finding::certificate_untrusted:
    case finding::ca_setting_unusable:
    case finding::header_too_large:
    case finding::timed_out:
    case finding::curl_failed:
      return true;
    default:
      return false;
  }
}

// Whether any of curl's requests got an answer.
bool some_request_answered(const diagnosis_input& in) {
  for (const auto& s : in.sections) {
    switch (s.check) {
      case check_id::connectivity:
      case check_id::status:
      case check_id::headers:
      case check_id::cors:
      case check_id::latency:
        if (s.result.success) return true;
        break;
      default:
        break;
    }
    for (const auto& f : s.result.facts) {
      if (from_curl(f) && f.kind == finding::http_status) return true;
    }
  }
  return false;
}

// The class of an http_status fact's code: its first digit.
char status_class(const fact& f) { return f.status >= 100 && f.status <= 999 ? static_cast<char>('0' + f.status / 100) : '\0'; }
bool is_status(const fact& f, int code) { return f.status == code; }

// curl's limit for one request, as the latency line says it: "14.5".
text seconds_limit_text(const diagnosis_input& in) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.1f", in.curl_limit_seconds);
  return own(digits);
}

text seconds_text(double seconds) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.3f", seconds);
  return own(digits);
}

// The trust set a fact names, or the system's own.
text trust_of(const fact& f) { return f.setting.empty() ? text("the system's trusted roots") : f.setting; }



// What stopped curl's requests, in words, with the section that shows it
// best; the TLS check's evidence names a failed handshake's cause.
// The sentence is a template: {detail} and {where} go into *v.
std::string root_line(const diagnosis_input& in, const located& root, std::string* title, values* v) {
  const fact& f = *root.f;
  *title = root.section->title;
  v->emplace_back("detail", f.detail);
  v->emplace_back("where", echoed(f.where));
  auto tls_own = [&](finding kind) {
    return first_fact(in, kind, [](const fact& g) { return !from_curl(g) && g.endpoint_port; });
  };
  switch (f.kind) {
    case finding::name_not_resolved:
      if (located dns = first_fact(in, finding::name_not_resolved, [](const fact& g) { return !from_curl(g); })) {
        *title = dns.section->title;
        // The resolver's own answer says which.
        return std::string(resolver_sentence(dns.f->word));
      }
      return std::string(words(line::root_name_unresolved_by_curl));
    case finding::proxy_refused:
      v->emplace_back("setting", f.setting);
      v->emplace_back("status", status_text(f.status));
      return std::string(proxy_sentence(f.proxy));
    case finding::connection_refused:
      return std::string(words(line::root_connection_refused));
    case finding::no_answer:
      if (const located refusing = refusing_addresses(in)) {
        *title = refusing.section->title;
        add_refusing(refusing, v);
        return std::string(words(line::root_connect_limit_over_refusals));
      }
      return std::string(words(line::root_no_answer));
    case finding::tls_stalled:
      return std::string(words(line::root_tls_stalled));
    case finding::certificate_untrusted:
      if (located own = tls_own(finding::certificate_untrusted)) {
        *title = own.section->title;
        v->front().second = own.f->detail;
        v->emplace_back("evidence", own.f->evidence);
        v->emplace_back("trust", trust_of(*own.f));
        if (std::string_view line = certificate_sentence(own.f->problem); !line.empty()) return std::string(line);
      }
      return std::string(words(line::root_certificate_untrusted));
    case finding::ca_setting_unusable:
      if (located own = tls_own(finding::ca_setting_unusable)) {
        *title = own.section->title;
        v->front().second = own.f->detail;
        v->emplace_back("setting", own.f->setting);
        return std::string(words(line::root_ca_setting_named));
      }
      return std::string(words(line::root_ca_setting_unusable));
    case finding::tls_failed:
    case finding::curl_failed:
      if (located tls = first_fact(in, finding::tls_on_plain_port); tls && !in.https && f.kind == finding::curl_failed) {
        *title = tls.section->title;
        return std::string(words(line::root_tls_on_plain_port));
      }
      if (located own = tls_own(finding::tls_version_old); own && f.kind == finding::tls_failed) {
        *title = own.section->title;
        return std::string(words(line::root_tls_version_old));
      }
      if (located own = tls_own(finding::not_tls); own && f.kind == finding::tls_failed) {
        return std::string(words(line::root_plain_http_on_tls_port));
      }
      // Under TLS 1.3 a refused client shows only after the handshake.
      if (located own = tls_own(finding::client_cert_requested);
          own && in.https &&
          (f.curl_cause == curl_exit::tls_connect_error ||
           f.curl_cause == curl_exit::receive_error ||
           f.curl_cause == curl_exit::send_error)) {
        return std::string(words(line::root_client_certificate_required));
      }
      if (f.kind == finding::tls_failed) {
        return std::string(words(line::root_tls_failed));
      }
      return std::string(words(line::root_curl_failed));
    case finding::header_too_large:
      return std::string(words(line::root_header_too_large));
    case finding::timed_out:
      if (f.status > 0) {
        // The status had arrived: the body is what never finished.
        v->emplace_back("status", status_text(f.status));
        v->emplace_back("limit", seconds_limit_text(in));
        return std::string(words(line::root_body_unfinished));
      }
      return std::string(words(line::root_timed_out));
    default:
      return std::string(words(line::root_curl_failed));
  }
}

// What one of our own checks saw that curl's requests did not meet: a line
// of its own, never a root cause. Empty when the fact is no such thing.
// The sentence is a template: {where}, {detail} and {trust} go into *v.
std::string own_check_line(const diagnosis_input& in, const fact& f, values* v) {
  v->emplace_back("where", echoed(f.where));
  v->emplace_back("detail", f.detail);
  v->emplace_back("trust", trust_of(f));
  auto curl_met = [&](finding kind) { return bool(first_fact(in, kind, [](const fact& g) { return from_curl(g); })); };
  switch (f.kind) {
    case finding::name_not_resolved:
      return std::string(words(line::own_name_unresolved));
    case finding::connection_refused:
      if (!f.endpoint_port) {
        return std::string(words(line::own_refused_other_port));
      }
      return std::string(words(line::own_refused));
    case finding::no_answer:
      if (!f.endpoint_port) {
        return std::string(words(line::own_no_answer_other_port));
      }
      return std::string(words(line::own_no_answer));
    case finding::certificate_untrusted:
      if (!f.endpoint_port || !in.https || curl_met(finding::certificate_untrusted)) return {};
      if (f.setting.empty()) {
        return std::string(words(line::own_certificate_refused));
      }
      return std::string(words(line::own_certificate_refused_with_setting));
    default:
      return {};
  }
}


}  // namespace

text fill_in(std::string_view sentence, const std::vector<std::pair<std::string_view, text>>& vals) {
  text out;
  size_t at = 0;
  while (at < sentence.size()) {
    const size_t open = sentence.find('{', at);
    if (open == std::string_view::npos) break;
    const size_t close = sentence.find('}', open);
    if (close == std::string_view::npos) break;
    out += own(sentence.substr(at, open - at));
    const std::string_view name = sentence.substr(open + 1, close - open - 1);
    bool known = false;
    for (const auto& [key, value] : vals) {
      if (key == name) {
        out += value;
        known = true;
        break;
      }
    }
    if (!known) out += own(sentence.substr(open, close - open + 1));
    at = close + 1;
  }
  out += own(sentence.substr(at));
  return out;
}

namespace {


bool success_code(int code) { return code >= 200 && code <= 299; }
// A status its block marks ❌; 429 it marks ⚠️.
bool failure_code(int code) { return code >= 400 && code <= 599 && code != 429; }

// The lines about what the status request (sent without credentials) and
// the authenticated request were answered: refused credentials first, one
// line for an answer that is the same either way, none for the challenge
// that a refusal explains.
void answer_lines(const diagnosis_input& in, const sayer& say, std::vector<text>& failures,
                  std::vector<text>& warnings) {
  const located status =
      first_fact(in, finding::http_status, [](const fact& f) { return f.request == request_kind::status; });
  const located authenticated =
      first_fact(in, finding::http_status, [](const fact& f) { return f.request == request_kind::authenticated; });
  const located refused = first_fact(in, finding::auth_refused);
  const located retry =
      first_fact(in, finding::retry_after, [](const fact& f) { return f.request == request_kind::status; });
  const int without = status ? status.f->status : 0, with = authenticated ? authenticated.f->status : 0;
  const bool accepted = success_code(with);
  auto mark_of = [](int code) { return failure_code(code) ? mark_fail : mark_warn; };
  auto list_of = [&](int code) -> std::vector<text>& { return failure_code(code) ? failures : warnings; };
  const located body =
      first_fact(in, finding::error_body, [](const fact& f) { return f.request == request_kind::status; });
  const located gateway = first_fact(in, finding::gateway_status);
  const located edge = first_fact(in, finding::edge_refusal);
  // What the status request's answer says of itself, after its status: when
  // to try again, the front end that gave it, its body's first line or title.
  auto about_the_answer = [&](std::string* sentence, values* more) {
    if (retry) {
      *sentence += words(line::answer_retry);
      more->emplace_back("retry", retry.f->detail);
    }
    if (gateway) {
      const fact& g = *gateway.f;
      text front = g.detail;
      if (!g.evidence.empty()) front += (g.detail.empty() ? text("via ") : text(", via ")) + g.evidence;
      more->emplace_back("front", front);
      const bool named = !front.empty();
      if (g.status == 502) {
        *sentence += named ? words(line::answer_gateway_502_named)
                           : words(line::answer_gateway_502);
      } else if (g.status == 504) {
        *sentence += named ? words(line::answer_gateway_504_named)
                           : words(line::answer_gateway_504);
      } else {
        *sentence += words(line::answer_front_unavailable);
      }
    } else if (edge) {
      *sentence += words(line::answer_edge_refused);
      more->emplace_back("server", edge.f->detail);
    }
    if (body) {
      *sentence += body.f->word == "title" ? words(line::answer_page_title) : words(line::answer_body_begins);
      more->emplace_back("body", body.f->detail);
    }
  };

  // The same refusal with and without credentials is not about them; only
  // a 401 asks for credentials, so a 401 to both is their refusal.
  if (status && authenticated && without == with && with != 401 && (failure_code(with) || with == 429)) {
    std::string sentence(with >= 500   ? words(line::answer_same_server_failure)
                         : with == 429 ? words(line::answer_same_rate_limit)
                                       : words(line::answer_same_refusal));
    values more;
    about_the_answer(&sentence, &more);
    say(list_of(with), mark_of(with), sentence + " (see {section}).", authenticated.section->title,
        authenticated.f->detail, std::move(more));
    return;
  }
  if (refused) {
    std::string sentence(words(line::refusal));
    values more;
    if (status && success_code(without)) {
      sentence += words(line::refusal_though_without);
      more.emplace_back("without", status.f->detail);
    }
    // What the answer's challenge says of the refusal.
    if (const located mismatch = first_fact(in, finding::scheme_mismatch)) {
      sentence += words(line::refusal_scheme_mismatch);
      more.emplace_back("scheme", outside(outside_kind::server, mismatch.f->word));
      more.emplace_back("sent", mismatch.f->detail);
    } else if (const located error = first_fact(in, finding::challenge_error)) {
      more.emplace_back("error", outside(outside_kind::server, error.f->word));
      more.emplace_back("description", error.f->detail);
      more.emplace_back("scope", error.f->evidence);
      const bool described = !error.f->detail.empty();
      if (error.f->word == "invalid_token") {
        sentence += described ? words(line::refusal_invalid_token_described)
                              : words(line::refusal_invalid_token);
      } else if (error.f->word == "insufficient_scope") {
        sentence += error.f->evidence.empty()
                        ? words(line::refusal_scope)
                        : words(line::refusal_scope_named);
      } else {
        sentence += described ? words(line::refusal_error_described)
                              : words(line::refusal_error);
      }
    }
    say(failures, mark_fail, sentence + " (see {section}).", refused.section->title, refused.f->detail,
        std::move(more));
  }
  if (status) {
    // A 401 or 403 without credentials is the API's challenge when the
    // credentials were taken, or when their refusal is the line above.
    const bool challenge = (without == 401 || without == 403) && (accepted || refused);
    std::string sentence(words(line::answer_status));
    values more;
    about_the_answer(&sentence, &more);
    sentence += " (see {section}).";
    if ((failure_code(without) && !challenge) || without == 429) {
      say(list_of(without), mark_of(without), sentence, status.section->title, status.f->detail, std::move(more));
    } else if (!success_code(without) && !failure_code(without) && !first_fact(in, finding::redirect)) {
      say(warnings, mark_warn, words(line::answer_no_success),
          status.section->title, status.f->detail, {});
    }
  }
  if (authenticated && !accepted && with != 401 && with != 403) {
    say(list_of(with), failure_code(with) ? mark_fail : mark_warn,
        words(line::answer_authenticated), authenticated.section->title,
        authenticated.f->detail, {});
  }
}

}  // namespace

namespace {

// What the rules share while they run: the input, the lines said so far,
// the root cause when there is one, and the sections a line has explained.
struct diagnosis_state {
  const diagnosis_input& in;
  sayer say;
  std::vector<text> failures, warnings;
  located root;
  std::vector<const diagnosed_section*> explained;

  void explain(const diagnosed_section* s) { explained.push_back(s); }
  bool is_explained(const diagnosed_section* s) const {
    return std::find(explained.begin(), explained.end(), s) != explained.end();
  }
};

// A root cause: what stopped curl's requests, only when none of them got
// an answer. It explains every section.
void root_cause(diagnosis_state& d) {
  if (some_request_answered(d.in)) return;
  for (const auto& s : d.in.sections) {
    for (const auto& f : s.result.facts) {
      if (!d.root && from_curl(f) && stops_requests(f.kind)) d.root = {&s, &f};
    }
  }
  if (!d.root) return;
  std::string title;
  values v;
  const std::string sentence = root_line(d.in, d.root, &title, &v);
  d.say(d.failures, mark_fail, sentence, title, {}, std::move(v));
  for (const auto& s : d.in.sections) d.explain(&s);
}

// What curl's requests met although others got answers: one line for each
// distinct cause, naming the sections whose requests met it.
void partial_failures(diagnosis_state& d) {
  if (d.root) return;
  struct cause {
    const fact* f;
    std::vector<std::string> titles;
  };
  std::vector<cause> causes;
  for (const auto& s : d.in.sections) {
    for (const auto& f : s.result.facts) {
      if (!from_curl(f) || !stops_requests(f.kind)) continue;
      d.explain(&s);
      auto same = [&](const cause& c) {
        return c.f->kind == f.kind && c.f->curl_exit == f.curl_exit && c.f->status == f.status && c.f->where == f.where;
      };
      auto it = std::find_if(causes.begin(), causes.end(), same);
      if (it == causes.end()) causes.push_back({&f, {s.title}});
      else if (std::find(it->titles.begin(), it->titles.end(), s.title) == it->titles.end()) it->titles.push_back(s.title);
    }
  }
  for (const cause& c : causes) {
    std::string sections;
    for (size_t i = 0; i < c.titles.size(); ++i) {
      sections += i == 0 ? "" : i + 1 == c.titles.size() ? " and " : ", ";
      sections += c.titles[i];
    }
    values v{{"where", echoed(c.f->where)}, {"status", status_text(c.f->status)}, {"limit", seconds_limit_text(d.in)}};
    std::string sentence(partial_failure_sentence(c.f->kind, c.f->status > 0));
    if (const located refusing = refusing_addresses(d.in); refusing && c.f->kind == finding::no_answer) {
      add_refusing(refusing, &v);
      sentence = words(line::partial_connect_limit_over_refusals);
    }
    d.say(d.failures, mark_fail, sentence, sections, c.f->detail, std::move(v));
  }
}

// What our own checks saw that curl's requests did not meet: a warning of
// its own, never a root cause.
void own_checks(diagnosis_state& d) {
  if (d.root) return;
  for (const auto& s : d.in.sections) {
    for (const auto& f : s.result.facts) {
      if (from_curl(f) || (s.check == check_id::tls && !d.in.https)) continue;
      values v;
      if (std::string line = own_check_line(d.in, f, &v); !line.empty()) {
        d.say(d.warnings, mark_warn, line, s.title, {}, std::move(v));
        d.explain(&s);
      } else if (first_fact(d.in, f.kind, [](const fact& g) { return from_curl(g); })) {
        // curl's requests met the same cause: the line about them explains this check too.
        d.explain(&s);
      }
    }
  }
}

// The answers, the request without credentials and the one with them read
// together.
void answers(diagnosis_state& d) {
  if (!d.root) answer_lines(d.in, d.say, d.failures, d.warnings);
}

// A redirect, and where its redirects end when they were followed.
void redirects(diagnosis_state& d) {
  if (d.root) return;
  located redirect = first_fact(d.in, finding::redirect);
  if (!redirect) return;
  if (located end = first_fact(d.in, finding::redirect_end)) {
    const located page = first_fact(d.in, finding::redirect_to_page);
    d.say(d.warnings, mark_warn,
          page ? words(line::redirect_to_page)
               : words(line::redirect_ends),
          redirect.section->title, redirect.f->detail, {{"end", end.f->detail}, {"status", status_text(end.f->status)}});
  } else if (located failed = first_fact(d.in, finding::redirect_failed)) {
    d.say(d.warnings, mark_warn,
          words(line::redirect_failed),
          redirect.section->title, redirect.f->detail, {{"why", failed.f->detail}});
  } else {
    d.say(d.warnings, mark_warn,
          words(line::redirect),
          redirect.section->title, redirect.f->detail);
  }
}

// What a browser at the origin could not read or would not send.
void cors_refusals(diagnosis_state& d) {
  if (d.root) return;
  if (located cors = first_fact(d.in, finding::cors_refused)) {
    d.say(d.failures, mark_fail, words(line::cors_refused),
          cors.section->title, cors.f->detail);
    d.explain(cors.section);
  }
  if (located preflight = first_fact(d.in, finding::preflight_refused)) {
    d.say(d.failures, mark_fail,
          words(line::preflight_refused),
          preflight.section->title, preflight.f->detail);
    d.explain(preflight.section);
  }
}

// A failed check that no line explains still gets one, so that the block
// never says that nothing is wrong while a check failed. The TLS check of a
// plain-HTTP endpoint looks at a port the endpoint does not use; the
// plain-HTTP warning says so.
void unexplained_failures(diagnosis_state& d) {
  if (d.root) return;
  for (const auto& s : d.in.sections) {
    if (s.result.success || (s.check == check_id::tls && !d.in.https) || d.is_explained(&s)) continue;
    const bool own = s.check == check_id::dns || s.check == check_id::port || s.check == check_id::tls;
    if (own) {
      d.say(d.warnings, mark_warn, words(line::own_check_failed),
            s.title);
    } else {
      d.say(d.failures, mark_fail, words(line::check_failed), s.title);
    }
  }
}

// The warnings, each once, whatever else stands.
void warnings(diagnosis_state& d) {
  located latency = first_fact(d.in, finding::latency);
  for (const warning_row& row : warning_sentences()) {
    located w = first_fact(d.in, row.kind);
    if (!w) continue;
    // A client certificate that the root cause already names.
    if (row.kind == finding::client_cert_requested && d.root) continue;
    // The TLS check of a plain-HTTP endpoint looked at port 443, which none
    // of its requests use: its warnings do not concern them (the plain-HTTP
    // line says what does).
    if (!d.in.https && w.section->check == check_id::tls && row.kind != finding::plain_http) continue;
    // Another port's addresses do not concern the endpoint's requests.
    if (row.kind == finding::address_unanswered && !w.f->endpoint_port) continue;
    std::string sentence(row.sentence);
    if (row.kind == finding::auth_not_enforced && first_fact(d.in, finding::credentials_userinfo)) {
      sentence =
          words(line::auth_not_enforced_userinfo);
    }
    d.say(d.warnings, mark_warn, sentence, w.section->title, w.f->detail,
          values{{"latency", latency ? seconds_text(latency.f->seconds) : text("?")}, {"evidence", w.f->evidence}});
  }
}

// Each origin a careless match lets in gets its own line.
void careless_origins(diagnosis_state& d) {
  for (const auto& sec : d.in.sections) {
    for (const auto& f : sec.result.facts) {
      if (f.kind == finding::cors_origin_class) {
        d.say(d.warnings, mark_warn, words(line::careless_origin),
              sec.title, f.detail);
      }
    }
  }
}

// The rules, in the order their lines appear.
using rule = void (*)(diagnosis_state&);
const rule rules[] = {root_cause, partial_failures, own_checks,   answers,          redirects,
                      cors_refusals, unexplained_failures, warnings, careless_origins};

// The answer, when nothing failed: the status and the time it took; with no
// warning either, "No problem found".
std::vector<text> conclusion(const diagnosis_state& d) {
  std::vector<text> lines = d.failures;
  if (d.failures.empty()) {
    located status =
        first_fact(d.in, finding::http_status, [](const fact& f) { return f.request == request_kind::status; });
    located authenticated =
        first_fact(d.in, finding::http_status, [](const fact& f) { return f.request == request_kind::authenticated; });
    located latency = first_fact(d.in, finding::latency);
    // What the endpoint answered, after "the endpoint answered ".
    text answer;
    if (status && authenticated && status_class(*authenticated.f) == '2' &&
        (is_status(*status.f, 401) || is_status(*status.f, 403))) {
      answer = authenticated.f->detail + " to the authenticated request (" + status.f->detail +
               (d.in.userinfo ? text(" to the status check's request, which carried only the endpoint's own user-info)")
                              : text(" without credentials)"));
    } else if (status && success_code(status.f->status)) {
      answer = status.f->detail;
      if (latency) answer += " in " + seconds_text(latency.f->seconds) + " s";
    }
    if (d.warnings.empty()) {
      lines.push_back(marked(mark_ok, answer.empty() ? text("No problem found.")
                                                     : "No problem found: the endpoint answered " + answer + "."));
    } else if (!answer.empty()) {
      lines.push_back(marked(mark_ok, "The endpoint answered " + answer + "."));
    }
  }
  lines.insert(lines.end(), d.warnings.begin(), d.warnings.end());
  return lines;
}

}  // namespace

check_result diagnose(const diagnosis_input& in) {
  // Every sentence is filled in once; what a value holds stays as it is.
  diagnosis_state d{in,
                    sayer{[&](std::vector<text>& to, std::string_view mark, std::string_view sentence,
                              const std::string& title, const text& detail, values more) {
                      more.emplace_back("host", echoed(in.host));
                      more.emplace_back("origin", echoed(in.origin));
                      more.emplace_back("detail", detail);
                      more.emplace_back("section", own(title));
                      to.push_back(marked(mark, fill_in(sentence, more)));
                    }},
                    {}, {}, {}, {}};
  for (rule r : rules) r(d);
  text out;
  for (const auto& line : conclusion(d)) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  return {out, true};
}

}  // namespace velmaro
