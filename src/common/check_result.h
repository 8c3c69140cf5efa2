#pragma once
// The record every check returns, the status markers that open judged result
// texts, and the publisher settings fixed when the program is built.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef VELMARO_PUBLISHER_SITE
#define VELMARO_PUBLISHER_SITE "www.tarnwick.example"
#endif
#ifndef VELMARO_PUBLISHER_TAGLINE
#define VELMARO_PUBLISHER_TAGLINE "Practical training for people who keep APIs running."
#endif
#ifndef VELMARO_FOOTER_CAPTION
#define VELMARO_FOOTER_CAPTION "TARNWICK Training Solutions - API Troubleshooting"
#endif

namespace velmaro {

// What a check found that the diagnosis reasons about. Never displayed:
// the diagnosis states its own conclusions.
enum class finding {
  name_not_resolved,      // the host's name does not resolve
  proxy_refused,          // curl could not use or reach its proxy (detail: the variable)
  connection_refused,     // nothing accepts connections (detail: "host:port")
  no_answer,              // connections go unanswered within the bound (detail: "host:port")
  certificate_untrusted,  // the TLS certificate did not verify (detail: the reason)
  curl_failed,            // curl failed otherwise (detail: its message)
  http_status,            // the status code (detail: "404 Not Found")
  latency,                // curl's total time in seconds (detail: "0.123")
  cors_refused,           // a browser at the origin cannot read the answer (detail: why)
  preflight_refused,      // a browser would not send the configured request (detail: why)
  auth_not_enforced,      // the endpoint answers without credentials too
  auth_refused,           // the credentials were refused (detail: "401 Unauthorized")
  plain_http,             // the endpoint itself is plain HTTP
};

struct fact {
  finding kind;
  std::string detail;
};

// What a check hands back: the text shown to the user, whether the check
// got the answer it was looking for, and what it found for the diagnosis.
// The flag and the facts are never displayed.
struct check_result {
  check_result() = default;
  check_result(std::string text, bool ok, std::vector<fact> found = {})
      : result(std::move(text)), success(ok), facts(std::move(found)) {}

  std::string result;
  bool success = false;
  std::vector<fact> facts;
};

inline constexpr std::string_view mark_ok = "\u2705";         // ✅
inline constexpr std::string_view mark_fail = "\u274C";       // ❌
inline constexpr std::string_view mark_warn = "\u26A0\uFE0F";  // ⚠️

// "{mark} {text}": a result line that judges its outcome.
inline std::string marked(std::string_view mark, std::string_view text) {
  std::string line;
  line.reserve(mark.size() + 1 + text.size());
  line.append(mark).append(" ").append(text);
  return line;
}

// Appends a line break and line to text. Appending in two steps also keeps
// GCC 12 from taking "\n" + string for an overlapping copy (-Wrestrict).
inline void append_line(std::string& text, std::string_view line) {
  text += '\n';
  text += line;
}

inline constexpr std::string_view publisher_site = VELMARO_PUBLISHER_SITE;
inline constexpr std::string_view publisher_tagline = VELMARO_PUBLISHER_TAGLINE;
inline constexpr std::string_view footer_caption = VELMARO_FOOTER_CAPTION;
inline constexpr std::string_view publisher_name = "TARNWICK Training Solutions";

}  // namespace velmaro
