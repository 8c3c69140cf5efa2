#include "common/secrets.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "common/text.h"

namespace velmaro::secrets {
namespace {

struct replacement {
  std::string raw;
  std::string masked;
};

// Kept longest first, so that a URL is replaced whole before the password
// inside it is looked for.
std::vector<replacement>& known() {
  static std::vector<replacement> list;
  return list;
}

constexpr size_t shortest_free_secret = 4;

}  // namespace

void remember_as(std::string_view raw, std::string_view masked) {
  if (raw.empty() || raw == masked) return;
  auto& list = known();
  for (const auto& r : list) {
    if (r.raw == raw) return;
  }
  list.push_back({std::string(raw), std::string(masked)});
  std::stable_sort(list.begin(), list.end(),
                   [](const replacement& a, const replacement& b) { return a.raw.size() > b.raw.size(); });
}

void remember(std::string_view secret) {
  // A server that reads a query decodes "+" as a space too.
  std::string plus_as_space(secret);
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  for (const std::string& form : {std::string(secret), percent_decoded(secret), percent_decoded(plus_as_space)}) {
    if (form.size() >= shortest_free_secret) remember_as(form, "****");
  }
}

void remember_pair(std::string_view user, std::string_view password) {
  if (password.empty()) return;
  const std::string decoded_user = percent_decoded(user), decoded_password = percent_decoded(password);
  // The URL form first: masked whole, the user kept, however short the
  // password is.
  for (const auto& [u, p] : {std::pair{std::string(user), std::string(password)},
                             std::pair{decoded_user, decoded_password}}) {
    remember_as(u + ":" + p + "@", u + ":****@");
    remember(u + ":" + p);
  }
  remember(base64(decoded_user + ":" + decoded_password));
  remember(password);
}

void forget_all() { known().clear(); }

size_t longest() { return known().empty() ? 0 : known().front().raw.size(); }

std::string percent_decoded(std::string_view text) {
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, std::string(text).c_str(), static_cast<int>(text.size()), &length);
  if (decoded == nullptr) return std::string(text);
  std::string out(decoded, static_cast<size_t>(length));
  curl_free(decoded);
  return out;
}

std::string base64(std::string_view text) {
  std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  encoded.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return encoded;
}

std::string mask(std::string_view text) {
  std::string out(text);
  for (const auto& r : known()) {
    for (size_t at = out.find(r.raw); at != std::string::npos; at = out.find(r.raw, at + r.masked.size())) {
      out.replace(at, r.raw.size(), r.masked);
    }
  }
  return out;
}

}  // namespace velmaro::secrets

namespace velmaro {

std::string shown_text(std::string_view text) { return neutralize_controls(text); }

namespace {

// A line that reads as the program's own structure: a console block heading
// ("--- X ---"), the report's title, or what Markdown takes for a heading
// or a fence (up to three spaces, then "#", "```" or "~~~").
bool reads_as_structure(std::string_view line) {
  if (line.starts_with("---") && line.size() >= 7 && line.ends_with("---")) return true;
  const size_t indent = line.find_first_not_of(' ');
  if (indent == std::string_view::npos || indent > 3) return false;
  const std::string_view rest = line.substr(indent);
  return rest.starts_with('#') || rest.starts_with("```") || rest.starts_with("~~~");
}

std::string escaped_one_line(std::string_view text, bool masked) {
  constexpr size_t longest = 256;
  // Masked before it is cut, so that no part of a secret is left over.
  const std::string escaped = neutralize_controls(masked ? secrets::mask(text) : std::string(text));
  std::string out;
  out.reserve(escaped.size());
  size_t characters = 0;
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    // A UTF-8 lead byte or an ASCII byte starts a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && characters++ == longest) {
      out += "\u2026";
      break;
    }
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

std::string outside_block(std::string_view text) {
  const std::string masked = secrets::mask(text);
  std::string out;
  out.reserve(masked.size());
  for (size_t start = 0; start <= masked.size();) {
    size_t end = masked.find('\n', start);
    std::string_view line = std::string_view(masked).substr(start, end == std::string::npos ? end : end - start);
    if (reads_as_structure(line)) out.push_back('\\');
    out.append(line);
    if (end == std::string::npos) break;
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

std::string one_line(std::string_view text) { return escaped_one_line(text, true); }

std::string echo_line(std::string_view text) { return escaped_one_line(text, false); }

}  // namespace velmaro
