#include "checks/auth_check.h"

#include "net/host_lookup.h"
#include "checks/http_probes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "checks/challenge.h"
#include "curl/curl_adapter.h"
#include "curl/failure_text.h"
#include "checks/response_body.h"
#include "common/output_edge.h"
#include "common/secrets.h"
#include "common/temp_file.h"
#include "common/text.h"

namespace velmaro {
namespace {

// Why the body could not be written. curl's message names no system error,
// so ask the file system the same question by trying to extend the file.
text write_failure(int fd, const std::string& path, const text& curl_cause) {
  struct stat st {};
  int err = fstat(fd, &st) == 0 ? posix_fallocate(fd, st.st_size, 4096) : errno;
  const text why = err != 0 ? own(errno_text(err)) : curl_cause;
  return "could not write the response body to " + outside(outside_kind::environment, path) + ": " + why;
}

// A status code as curl writes it out: three digits, "000" for none.
std::string three_digits(int code) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", code);
  return text;
}

}  // namespace

std::string auth_curl_config(const endpoint_url& endpoint, const auth_data& auth) {
  switch (auth.type) {
    case auth_type::bearer:
      return "header = " + curl_config_quote("Authorization: Bearer " + auth.token) + "\n";
    case auth_type::api_key:
      if (auth.location == key_location::header) {
        return "header = " + curl_config_quote(auth.header_name.value_or("x-api-key") + ": " + auth.key) + "\n";
      } else {
        // Added to the query by curl's own URL parser, the key as typed.
        return "url = " + curl_config_quote(endpoint.with_query(auth.query_name + "=" + auth.key)) + "\n";
      }
    case auth_type::basic:
      return "user = " + curl_config_quote(auth.username + ":" + auth.password) + "\n";
    case auth_type::none:
      break;
  }
  return {};
}

check_result check_authentication(const endpoint_url& endpoint, const auth_data& auth, const curl_options& options,
                                  int status_without) {
  if (auth.type == auth_type::none) {
    return {marked(mark_warn, "Authentication test skipped (no authentication provided)."), true};
  }
  const text failed = marked(mark_fail, "Failed to perform auth check: ");
  const std::string pattern = body_file_pattern("auth", options.environment_given());
  temp_file body(pattern);
  if (body.error() != 0) {
    return {failed + own(errno_text(body.error())) + ": '" +
                outside(outside_kind::environment, pattern.substr(0, pattern.size() - 6)) + "...'",
            false};
  }

  bool url_in_config = auth.type == auth_type::api_key && auth.location == key_location::query;
  // The credential (and in query mode the URL) reaches curl through its
  // configuration on a pipe, never through its argument list.
  curl_target target = url_in_config ? curl_target{} : target_of(endpoint);
  // curl writes the body through the descriptor made with the file, never
  // opening the file by its name, which another user could replace.
  curl_invocation curl =
      curl_request(curl_probe::authentication, target, {}, passed_fd_path(), auth_curl_config(endpoint, auth));
  curl_options bounded = options;
  bounded.file_size_limit = body_limit;
  bounded.pass_fds = {body.fd()};
  curl_outcome run = run_curl(curl, bounded);
  if (!run.success) {
    // The status curl wrote out stays on the first line; why curl failed,
    // and what it had received by then, follows.
    const std::string where = endpoint.where();
    if (run.runner_failed) return {failed + run.words, false, failure_facts(run, request_kind::authenticated, where)};
    const text code = own(run.reply.written ? three_digits(run.reply.http_code) : std::string("000"));
    if (curl_exit_of(run.exit_code) != curl_exit::write_error) {
      text why = run.reply.http_code == 0 ? "No HTTP answer arrived: " + run.cause : cause_after_status(run);
      if (text words = plain_words(run); !words.empty()) append_line(why, words);
      return {failed + code + "\n" + why, false, failure_facts(run, request_kind::authenticated, where)};
    }
    // A body cut at the limit is a complete answer for the snippet's sake;
    // anything shorter means the file could not be written.
    struct stat st {};
    if (fstat(body.fd(), &st) != 0 || st.st_size < body_limit) {
      return {failed + write_failure(body.fd(), body.path(), run.cause), false};
    }
  }
  if (!run.reply.written) {
    return {marked(mark_fail, "Unable to parse HTTP status code from response: '" +
                                  outside(outside_kind::curl, trim(run.reply.headers)) + "'"),
            false};
  }
  const long code = run.reply.http_code;
  const text code_text = own(std::to_string(code));
  const std::string challenge = trim(run.reply.www_authenticate);
  // 500 characters take at most 2000 bytes: four for the longest character,
  // two for a CR LF pair that counts as one. A secret's length further, at
  // three bytes a character when percent-encoded, so that the edge masks a
  // secret straddling the cut before it cuts.
  const std::string prefix = read_prefix(body.fd(), 2000 + 3 * secrets::longest());

  text first;
  if (code >= 200 && code <= 299) {
    first = marked(mark_ok, "Authentication successful (HTTP " + code_text + ").");
  } else if (code == 401) {
    first = marked(mark_fail, "Authentication failed: Unauthorized (HTTP 401).");
  } else if (code == 403) {
    first = marked(mark_fail, "Authentication failed: Forbidden (HTTP 403).");
  } else {
    first = marked(mark_warn, "Authentication returned HTTP " + code_text + ".");
  }
  std::vector<fact> notes;
  auto success = [](long status) { return status >= 200 && status <= 299; };
  if (success(code) && success(status_without)) {
    // The endpoint's own user-info goes with every request, the status
    // check's too.
    const text sent = endpoint.user.empty() ? text("sent without credentials")
                                            : text("which carried only the endpoint's own user-info as Basic credentials");
    append_line(first, marked(mark_warn, "The status check's request, " + sent + ", was answered with " +
                                             own(std::to_string(status_without)) +
                                             " too: this result does not show that the credentials are checked."));
    notes.push_back({finding::auth_not_enforced, own(std::to_string(status_without)), request_kind::status, 0});
    if (!endpoint.user.empty()) notes.push_back({finding::credentials_userinfo, {}, request_kind::status, 0});
  }
  fact answered{finding::http_status, status_text(static_cast<int>(code)),
                request_kind::authenticated, 0};
  answered.status = static_cast<int>(code);
  std::vector<fact> facts{answered};
  if (code == 401) facts.push_back({finding::auth_refused, "401 Unauthorized", request_kind::authenticated, 0});
  if (code == 403) facts.push_back({finding::auth_refused, "403 Forbidden", request_kind::authenticated, 0});
  // What the request carried: an empty credential says little.
  for (const auto& [typed, name] : {std::pair{&auth.token, "token"}, std::pair{&auth.key, "API key"},
                                    std::pair{&auth.username, "user name"}, std::pair{&auth.password, "password"}}) {
    bool asked = (auth.type == auth_type::bearer && typed == &auth.token) ||
                 (auth.type == auth_type::api_key && typed == &auth.key) ||
                 (auth.type == auth_type::basic && (typed == &auth.username || typed == &auth.password));
    if (asked && typed->empty()) {
      append_line(first, marked(mark_warn, "The " + own(name) + " typed was empty, so the request carried an "
                                                                  "empty credential."));
      facts.push_back({finding::credential_empty, own(name), request_kind::authenticated, 0});
    }
  }
  // A token pasted with its scheme: the header then reads "Bearer Bearer ...".
  if (auth.type == auth_type::bearer && lower_ascii(auth.token.substr(0, 7)) == "bearer ") {
    append_line(first, marked(mark_warn, "The token typed starts with \"Bearer \", so the request sent "
                                         "\"Authorization: Bearer Bearer ...\": type the token alone."));
    facts.push_back({finding::token_prefixed, {}, request_kind::authenticated, 0});
  }
  // The challenge read as HTTP defines it: a refusal that asks for another
  // scheme than the one sent, and the error a Bearer challenge names.
  const std::vector<velmaro::challenge> challenges = parse_challenges(challenge);
  const char* sent_scheme = auth.type == auth_type::bearer ? "bearer" : auth.type == auth_type::basic ? "basic" : "";
  const text sent = auth.type == auth_type::bearer  ? text("a Bearer token")
                    : auth.type == auth_type::basic ? text("Basic credentials")
                                                    : text("an API key");
  const velmaro::challenge* same = nullptr;
  for (const auto& c : challenges) {
    if (same == nullptr && lower_ascii(c.scheme) == sent_scheme) same = &c;
  }
  if (code == 401 && !challenges.empty() && same == nullptr) {
    const std::string& asked = challenges.front().scheme;
    append_line(first, "The server asks for " + outside(outside_kind::server, asked) + "; the request sent " + sent + ".");
    fact f{finding::scheme_mismatch, sent, request_kind::authenticated, 0};
    f.word = asked;
    facts.push_back(std::move(f));
  }
  if ((code == 401 || code == 403) && same != nullptr) {
    if (const std::optional<std::string> error = same->param("error"); error && !error->empty()) {
      const std::optional<std::string> description = same->param("error_description"), scope = same->param("scope");
      text line = "The server's challenge names the error " + outside(outside_kind::server, *error);
      if (description) line += ": " + outside(outside_kind::server, *description);
      if (scope) line += " (scope " + outside(outside_kind::server, *scope) + ")";
      append_line(first, line + ".");
      fact f{finding::challenge_error, {}, request_kind::authenticated, 0};
      f.word = *error;
      if (description) f.detail = outside(outside_kind::server, *description);
      if (scope) f.evidence = outside(outside_kind::server, *scope);
      f.status = static_cast<int>(code);
      facts.push_back(std::move(f));
    }
  }
  // A gzip stream starts with 1f 8b; the request asked for no encoding.
  if (prefix.size() >= 2 && static_cast<unsigned char>(prefix[0]) == 0x1f &&
      static_cast<unsigned char>(prefix[1]) == 0x8b) {
    append_line(first, "The body is gzip-compressed although the request did not ask for it, so the snippet shows "
                       "compressed bytes.");
  }
  facts.insert(facts.end(), notes.begin(), notes.end());
  return {first + "\n\nResponse snippet:\n" +
              (prefix.empty() ? text("(No response body)") : outside_snippet(outside_kind::server, prefix, 500)),
          true,
          std::move(facts)};
}

check_result check_authentication(const check_context& run, const auth_data& auth, int status_without) {
  return check_authentication(run.endpoint, auth, run.curl, status_without);
}

}  // namespace velmaro
