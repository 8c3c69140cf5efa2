#include "checks/auth_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <unistr.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "checks/curl_probes.h"
#include "common/interrupt.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace velmaro {
namespace {

// An owner-only temporary file in the system's temporary directory, removed
// when the owner goes away (and by the interrupt handler meanwhile).
class private_temp_file {
 public:
  // On failure, path() is empty and error() says why.
  private_temp_file() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    if (pattern.back() != '/') pattern += '/';
    pattern += "velmaro-auth-XXXXXX";
    interrupt::blocker block;
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      error_ = errno_text(errno) + ": '" + pattern.substr(0, pattern.size() - 6) + "...'";
      return;
    }
    fd_.reset(fd);
    path_ = pattern;
    registration_.emplace(path_.c_str());
  }
  ~private_temp_file() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  private_temp_file(const private_temp_file&) = delete;
  private_temp_file& operator=(const private_temp_file&) = delete;

  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  int fd() const { return fd_.get(); }

 private:
  std::string path_;
  std::string error_;
  unique_fd fd_;
  std::optional<interrupt::temp_file_registration> registration_;
};

// Reads at most limit bytes from the start of fd.
std::string read_prefix(int fd, size_t limit) {
  std::string data(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    ssize_t r = pread(fd, data.data() + got, limit - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  data.resize(got);
  return data;
}

bool parse_status(std::string_view text, long* code) {
  text = trim_view(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *code);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string auth_curl_config(const std::string& endpoint, const auth_data& auth) {
  switch (auth.type) {
    case auth_type::bearer:
      return "header = " + curl_config_quote("Authorization: Bearer " + auth.token) + "\n";
    case auth_type::api_key:
      if (auth.location == key_location::header) {
        return "header = " + curl_config_quote(auth.header_name.value_or("x-api-key") + ": " + auth.key) + "\n";
      } else {
        std::string delimiter = endpoint.find('?') != std::string::npos ? "&" : "?";
        return "url = " + curl_config_quote(endpoint + delimiter + auth.query_name + "=" + auth.key) + "\n";
      }
    case auth_type::basic:
      return "user = " + curl_config_quote(auth.username + ":" + auth.password) + "\n";
    case auth_type::none:
      break;
  }
  return {};
}

std::string body_snippet(std::string_view body, size_t max_chars) {
  std::string out;
  auto* s = reinterpret_cast<const uint8_t*>(body.data());
  size_t i = 0, chars = 0;
  while (i < body.size() && chars < max_chars) {
    if (body[i] == '\r') {
      out.push_back('\n');
      i += (i + 1 < body.size() && body[i + 1] == '\n') ? 2 : 1;
    } else {
      ucs4_t uc;
      int n = u8_mbtouc(&uc, s + i, body.size() - i);
      if (n <= 0) n = 1;
      if (uc == 0xFFFD) {
        out += "\uFFFD";
      } else {
        out.append(body.substr(i, static_cast<size_t>(n)));
      }
      i += static_cast<size_t>(n);
    }
    ++chars;
  }
  return out;
}

check_result check_authentication(const std::string& endpoint, const auth_data& auth, const run_options& options) {
  if (auth.type == auth_type::none) {
    return {std::string(mark_warn) + " Authentication test skipped (no authentication provided).", true};
  }
  const std::string failed = std::string(mark_fail) + " Failed to perform auth check: ";
  private_temp_file body;
  if (body.path().empty()) return {failed + body.error(), false};

  bool url_in_config = auth.type == auth_type::api_key && auth.location == key_location::query;
  run_options with_config = options;
  with_config.stdin_data = auth_curl_config(endpoint, auth);
  check_result run = run_cmd(
      curl_command(curl_probe::authentication, url_in_config ? std::string() : endpoint, {}, body.path()),
      with_config);
  if (!run.success) return {failed + run.result, false};

  long code = 0;
  if (!parse_status(run.result, &code)) {
    return {std::string(mark_fail) + " Unable to parse HTTP status code from response: '" + run.result + "'", false};
  }
  // 500 characters take at most 2000 bytes, even with CR LF pairs counted as one.
  std::string snippet = body_snippet(read_prefix(body.fd(), 4096));

  std::string first;
  std::string code_text = std::to_string(code);
  if (code >= 200 && code <= 299) {
    first = std::string(mark_ok) + " Authentication successful (HTTP " + code_text + ").";
  } else if (code == 401) {
    first = std::string(mark_fail) + " Authentication failed: Unauthorized (HTTP 401).";
  } else if (code == 403) {
    first = std::string(mark_fail) + " Authentication failed: Forbidden (HTTP 403).";
  } else {
    first = std::string(mark_warn) + " Authentication returned HTTP " + code_text + ".";
  }
  return {first + "\n\nResponse snippet:\n" + (snippet.empty() ? "(No response body)" : snippet), true};
}

}  // namespace velmaro
