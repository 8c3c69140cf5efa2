#include "report/diagnosis.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/secrets.h"

namespace velmaro {
namespace {

// One row: when a section holds a fact of this kind, one line. A root
// cause (one that makes every request fail) shows alone: the first that
// fires folds every later root cause and every answer-based row into it.
struct rule {
  finding kind;
  bool root;                    // every request failed for this reason
  bool https_only;              // only a problem for an https endpoint
  const char* section;          // the section to read it from; nullptr for the first that holds it
  const char* detail_starts;    // the fact's detail must start with one of these characters; nullptr for any
  std::string_view mark;
  const char* sentence;         // {host}, {detail}, {origin} and {section} are filled in
};

// The rows, in the order their lines appear: causes before what follows.
const rule rules[] = {
    {finding::name_not_resolved, true, false, nullptr, nullptr, mark_fail,
     "The name {host} does not resolve, so every check and request failed for that reason (see {section})."},
    {finding::proxy_refused, true, false, nullptr, nullptr, mark_fail,
     "curl could not use the proxy set in {detail}, so none of its requests reached the endpoint (see {section})."},
    {finding::connection_refused, true, false, nullptr, nullptr, mark_fail,
     "Nothing accepts connections on {detail}, so every request to it failed (see {section})."},
    {finding::no_answer, true, false, nullptr, nullptr, mark_fail,
     "{detail} accepts no connections within 5 seconds (a firewall may drop the packets), so every request to it "
     "failed (see {section})."},
    {finding::certificate_untrusted, true, true, "SSL Certificate Validation", nullptr, mark_fail,
     "The certificate is not trusted ({detail}), so every https request failed for that reason (see {section})."},
    {finding::curl_failed, true, false, nullptr, nullptr, mark_fail,
     "curl could not complete the request: {detail} (see {section})."},
    {finding::http_status, false, false, "HTTP Status Code", "45", mark_fail,
     "The server answered {detail} (see {section})."},
    {finding::auth_refused, false, false, nullptr, nullptr, mark_fail,
     "The server refused the credentials with {detail} (see {section})."},
    {finding::auth_not_enforced, false, false, nullptr, nullptr, mark_warn,
     "The endpoint answers without credentials too, so the authentication test does not show that credentials are "
     "checked (see {section})."},
    {finding::cors_refused, false, false, nullptr, nullptr, mark_fail,
     "A browser at {origin} cannot read the answers: {detail} (see {section})."},
    {finding::preflight_refused, false, false, nullptr, nullptr, mark_fail,
     "A browser at {origin} would not send the request with the chosen credentials: {detail} (see {section})."},
    {finding::plain_http, false, false, nullptr, nullptr, mark_warn,
     "The endpoint is plain HTTP: its requests, and any credentials they carry, travel unencrypted (see {section})."},
};

std::string filled_in(std::string text, std::string_view name, const std::string& value) {
  // Appended piece by piece: GCC 12 takes "{" + string for an overlapping
  // copy (-Wrestrict).
  std::string key(1, '{');
  key.append(name).push_back('}');
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// The first fact of a kind, in run order (or in the named section), and
// the title of the section that holds it.
const fact* find_fact(const diagnosis_input& in, finding kind, const char* section, std::string* title) {
  for (const auto& [name, result] : in.sections) {
    if (section != nullptr && name != section) continue;
    for (const auto& f : result.facts) {
      if (f.kind == kind) {
        *title = name;
        return &f;
      }
    }
  }
  return nullptr;
}

}  // namespace

check_result diagnose(const diagnosis_input& in) {
  std::vector<std::string> lines;
  bool root_found = false;
  for (const rule& r : rules) {
    if (r.https_only && !in.https) continue;
    if (root_found && (r.root || r.kind == finding::http_status || r.kind == finding::cors_refused ||
                       r.kind == finding::preflight_refused || r.kind == finding::auth_refused)) {
      continue;
    }
    std::string title;
    const fact* f = find_fact(in, r.kind, r.section, &title);
    // A root cause found by one check may be shown by another first.
    if (f == nullptr && r.section != nullptr && r.root) f = find_fact(in, r.kind, nullptr, &title);
    if (f == nullptr) continue;
    if (r.detail_starts != nullptr &&
        (f->detail.empty() || std::string_view(r.detail_starts).find(f->detail[0]) == std::string_view::npos)) {
      continue;
    }
    std::string sentence = filled_in(r.sentence, "host", one_line(in.host));
    sentence = filled_in(sentence, "detail", one_line(f->detail));
    sentence = filled_in(sentence, "origin", one_line(in.origin));
    sentence = filled_in(sentence, "section", title);
    lines.push_back(marked(r.mark, sentence));
    root_found = root_found || r.root;
  }
  // A failed check that no row explains still gets a line, so that the
  // block never says that nothing is wrong while a check failed. The TLS
  // check of a plain-HTTP endpoint looks at a port the endpoint does not
  // use; its own row says so.
  if (!root_found) {
    for (const auto& [title, result] : in.sections) {
      if (result.success || (title == "SSL Certificate Validation" && !in.https)) continue;
      bool explained = false;
      for (const auto& f : result.facts) {
        explained = explained || f.kind == finding::cors_refused || f.kind == finding::preflight_refused;
      }
      if (!explained) lines.push_back(marked(mark_fail, "The " + title + " failed (see " + title + ")."));
    }
  }
  if (lines.empty()) {
    std::string title;
    const fact* status = find_fact(in, finding::http_status, "HTTP Status Code", &title);
    const fact* latency = find_fact(in, finding::latency, nullptr, &title);
    std::string text = "No problem found";
    if (status != nullptr) text += ": the endpoint answered " + one_line(status->detail);
    if (status != nullptr && latency != nullptr) {
      char seconds[64];
      std::snprintf(seconds, sizeof seconds, "%.3f", std::strtod(latency->detail.c_str(), nullptr));
      text += std::string(" in ") + seconds + " s";
    }
    lines.push_back(marked(mark_ok, text + "."));
  }
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return {text, true};
}

}  // namespace velmaro
