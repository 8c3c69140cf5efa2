#include "common/secrets.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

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

void add(std::string raw, std::string_view masked) {
  if (raw.empty() || raw == masked) return;
  auto& list = known();
  for (const auto& r : list) {
    if (r.raw == raw) return;
  }
  list.push_back({std::move(raw), std::string(masked)});
  std::stable_sort(list.begin(), list.end(),
                   [](const replacement& a, const replacement& b) { return a.raw.size() > b.raw.size(); });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The base64 forms a server may echo a pair in: standard and URL-safe
// alphabets, each with and without its padding.
std::vector<std::string> base64_forms(std::string_view text) {
  const std::string padded = base64(text);
  std::string bare = padded;
  while (!bare.empty() && bare.back() == '=') bare.pop_back();
  std::vector<std::string> forms{padded, bare};
  for (size_t i = 0; i < 2; ++i) {
    std::string url = forms[i];
    std::replace(url.begin(), url.end(), '+', '-');
    std::replace(url.begin(), url.end(), '/', '_');
    forms.push_back(std::move(url));
  }
  return forms;
}

}  // namespace

void remember_as(std::string_view raw, std::string_view masked) {
  // Looked for in the decoded view of a text, so the decoded form is the
  // one that matches an encoded echo; the form as given matches a text that
  // carries its escapes encoded once more.
  add(std::string(raw), masked);
  add(percent_decoded(raw), masked);
}

void remember(std::string_view secret) {
  // A server that reads a query decodes "+" as a space too.
  std::string plus_as_space(secret);
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  for (const std::string& form : {std::string(secret), plus_as_space}) {
    if (form.size() >= shortest_free_secret) remember_as(form, "****");
  }
  // A server may echo any secret in base64; a pair's forms are those of
  // the whole pair (remember_basic).
  if (secret.size() >= shortest_free_secret) {
    for (const std::string& form : base64_forms(secret)) remember_as(form, "****");
  }
}

void remember_pair(std::string_view user, std::string_view password) {
  if (password.empty()) return;
  const std::string decoded_user = percent_decoded(user), decoded_password = percent_decoded(password);
  // The URL form first: masked whole, the user kept, however short the
  // password is.
  // Decoded first: it is the form the decoded view of a text matches, and
  // the user shows as it reads.
  for (const auto& [u, p] : {std::pair{decoded_user, decoded_password},
                             std::pair{std::string(user), std::string(password)}}) {
    remember_as(u + ":" + p + "@", u + ":****@");
    remember(u + ":" + p);
  }
  // curl sends the decoded pair.
  remember_basic(decoded_user, decoded_password);
  remember(password);
}

void remember_basic(std::string_view user, std::string_view password) {
  if (password.empty()) return;
  const std::string pair = std::string(user) + ":" + std::string(password);
  remember(pair);
  for (const std::string& form : base64_forms(pair)) remember_as(form, "****");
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
  const auto& list = known();
  if (list.empty() || text.empty()) return std::string(text);
  // The decoded view: each of its bytes with where it starts in text (a
  // "%xx" escape is one byte of the view, three of the text).
  std::string view;
  std::vector<size_t> from;
  view.reserve(text.size());
  from.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    from.push_back(i);
    int hi = -1, lo = -1;
    if (text[i] == '%' && i + 2 < text.size() && (hi = hex_value(text[i + 1])) >= 0 &&
        (lo = hex_value(text[i + 2])) >= 0) {
      view.push_back(static_cast<char>(hi * 16 + lo));
      i += 3;
    } else {
      view.push_back(text[i]);
      ++i;
    }
  }
  from.push_back(text.size());
  // Which view bytes a longer value has claimed, and the replacement that
  // starts at each claimed run.
  std::vector<int> claimed(view.size(), -1);
  for (size_t k = 0; k < list.size(); ++k) {
    const std::string& raw = list[k].raw;
    for (size_t at = view.find(raw); at != std::string::npos; at = view.find(raw, at + 1)) {
      bool free = true;
      for (size_t j = at; j < at + raw.size() && free; ++j) free = claimed[j] < 0;
      if (!free) continue;
      for (size_t j = at; j < at + raw.size(); ++j) claimed[j] = static_cast<int>(k);
      at += raw.size() - 1;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < view.size();) {
    if (claimed[i] < 0) {
      out.append(text.substr(from[i], from[i + 1] - from[i]));
      ++i;
      continue;
    }
    const replacement& r = list[static_cast<size_t>(claimed[i])];
    out.append(r.masked);
    i += r.raw.size();
  }
  return out;
}

}  // namespace velmaro::secrets
