#include "common/secrets.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <utility>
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

std::string normalized_form(std::string_view text);

// Each form is registered as given and as it reads with its escapes undone
// (the form the decoded view of a text matches); a form under the floor is
// not looked for at all.
void add(std::string raw, std::string_view masked) {
  if (raw.size() < shortest_free_secret || raw == masked) return;
  auto& list = known();
  if (std::string plain = normalized_form(raw); plain != raw && plain.size() >= shortest_free_secret) {
    bool have = false;
    for (const auto& r : list) have = have || r.raw == plain;
    if (!have) list.push_back({std::move(plain), std::string(masked)});
  }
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

std::string normalized(std::string_view text);

namespace {
std::string normalized_form(std::string_view text) { return normalized(text); }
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

namespace {

// A text with its escapes undone, and where each of its bytes came from.
struct decoded_view {
  std::string bytes;
  std::vector<size_t> begin, end;  // the span of the original text each byte stands for
};

// The character references a server's HTML most often writes for the
// characters of a secret.
constexpr std::pair<std::string_view, char> named_references[] = {
    {"amp", '&'},    {"lt", '<'},     {"gt", '>'},     {"quot", '"'},    {"apos", '\''},  {"sol", '/'},
    {"colon", ':'},  {"equals", '='}, {"plus", '+'},   {"percnt", '%'},  {"num", '#'},    {"excl", '!'},
    {"quest", '?'},  {"lowbar", '_'}, {"period", '.'}, {"comma", ','},   {"semi", ';'},   {"commat", '@'},
    {"dollar", '$'}, {"lpar", '('},   {"rpar", ')'},   {"ast", '*'},     {"midast", '*'}, {"bsol", '\\'},
    {"hyphen", '-'}, {"dash", '-'},   {"tilde", '~'},  {"grave", '`'},   {"Hat", '^'},    {"verbar", '|'},
    {"vert", '|'},   {"lsqb", '['},   {"rsqb", ']'},   {"lbrack", '['},  {"rbrack", ']'}, {"lcub", '{'},
    {"rcub", '}'},   {"lbrace", '{'}, {"rbrace", '}'}, {"Tab", '\t'},    {"NewLine", '\n'},
};

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The hex value of the n characters at s[at], or -1.
long hex_run(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  long value = 0;
  for (size_t i = at; i < at + n; ++i) {
    const int h = hex_value(s[i]);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}

// The escape that starts at s[i], if any: what it stands for and how many
// bytes it takes. Percent-encoding, JSON string escapes and HTML character
// references, as a server writes a value back into a URL, JSON or a page.
bool escape_at(std::string_view s, size_t i, std::string* decoded, size_t* length) {
  const char c = s[i];
  if (c == '%') {
    const long v = hex_run(s, i + 1, 2);
    if (v < 0) return false;
    *decoded = std::string(1, static_cast<char>(v));
    *length = 3;
    return true;
  }
  if (c == '\\' && i + 1 < s.size()) {
    const char e = s[i + 1];
    char simple = 0;
    switch (e) {
      case '/': simple = '/'; break;
      case '\\': simple = '\\'; break;
      case '"': simple = '"'; break;
      case 'n': simple = '\n'; break;
      case 't': simple = '\t'; break;
      case 'r': simple = '\r'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      default: break;
    }
    if (simple != 0) {
      decoded->assign(1, simple);
      *length = 2;
      return true;
    }
    if (e != 'u') return false;
    long v = hex_run(s, i + 2, 4);
    if (v < 0) return false;
    *length = 6;
    if (v >= 0xD800 && v <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      const long low = hex_run(s, i + 8, 4);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        *length = 12;
      }
    }
    decoded->clear();
    append_utf8(*decoded, static_cast<uint32_t>(v));
    return true;
  }
  if (c == '&' && i + 2 < s.size()) {
    size_t j = i + 1;
    long v = -1;
    if (s[j] == '#') {
      ++j;
      const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      const size_t digits = j;
      v = 0;
      while (j < s.size() && j - digits < 8 && (hex ? hex_value(s[j]) >= 0 : (s[j] >= '0' && s[j] <= '9'))) {
        v = v * (hex ? 16 : 10) + hex_value(s[j]);
        ++j;
      }
      if (j == digits || v > 0x10FFFF) return false;
      if (j < s.size() && s[j] == ';') ++j;
      decoded->clear();
      append_utf8(*decoded, static_cast<uint32_t>(v));
      *length = j - i;
      return true;
    }
    for (const auto& [name, ch] : named_references) {
      if (s.substr(j).starts_with(name) && j + name.size() < s.size() && s[j + name.size()] == ';') {
        *decoded = std::string(1, ch);
        *length = name.size() + 2;
        return true;
      }
    }
  }
  return false;
}

// text with its escapes undone again and again until nothing changes (a
// value encoded twice, or percent-encoded inside JSON), each byte with the
// span of text it came from.
decoded_view decoded(std::string_view text) {
  decoded_view view;
  view.bytes = text;
  for (size_t i = 0; i < text.size(); ++i) {
    view.begin.push_back(i);
    view.end.push_back(i + 1);
  }
  constexpr int most_rounds = 8;
  for (int round = 0; round < most_rounds; ++round) {
    decoded_view next;
    bool changed = false;
    std::string piece;
    size_t length = 0;
    for (size_t i = 0; i < view.bytes.size();) {
      if (escape_at(view.bytes, i, &piece, &length)) {
        for (char b : piece) {
          next.bytes.push_back(b);
          next.begin.push_back(view.begin[i]);
          next.end.push_back(view.end[i + length - 1]);
        }
        i += length;
        changed = true;
      } else {
        next.bytes.push_back(view.bytes[i]);
        next.begin.push_back(view.begin[i]);
        next.end.push_back(view.end[i]);
        ++i;
      }
    }
    view = std::move(next);
    if (!changed) break;
  }
  return view;
}

}  // namespace

std::string normalized(std::string_view text) { return decoded(text).bytes; }

bool holds(std::string_view text) {
  const auto& list = known();
  if (list.empty() || text.empty()) return false;
  const std::string view = decoded(text).bytes;
  for (const replacement& r : list) {
    if (view.find(r.raw) != std::string::npos) return true;
  }
  return false;
}

std::string mask(std::string_view text) {
  std::string out;
  for (const masked_segment& s : mask_segments(text)) out += s.text;
  return out;
}

std::vector<masked_segment> mask_segments(std::string_view text) {
  const auto& list = known();
  if (list.empty() || text.empty()) return {{std::string(text), false}};
  const decoded_view view = decoded(text);
  // Which view bytes a longer value has claimed.
  std::vector<int> claimed(view.bytes.size(), -1);
  for (size_t k = 0; k < list.size(); ++k) {
    const std::string& raw = list[k].raw;
    for (size_t at = view.bytes.find(raw); at != std::string::npos; at = view.bytes.find(raw, at + 1)) {
      bool free = true;
      for (size_t j = at; j < at + raw.size() && free; ++j) free = claimed[j] < 0;
      if (!free) continue;
      for (size_t j = at; j < at + raw.size(); ++j) claimed[j] = static_cast<int>(k);
      at += raw.size() - 1;
    }
  }
  // Each claimed run is replaced whole, escapes and all; the rest of text
  // is copied as it was. Bytes decoded from one escape share its span,
  // which is written once.
  std::vector<masked_segment> out;
  auto add = [&](std::string_view piece, bool replaced) {
    if (piece.empty()) return;
    if (!out.empty() && out.back().replaced == replaced) out.back().text += piece;
    else out.push_back({std::string(piece), replaced});
  };
  size_t written = 0;
  for (size_t i = 0; i < view.bytes.size();) {
    if (claimed[i] < 0) {
      if (view.begin[i] >= written) {
        add(text.substr(view.begin[i], view.end[i] - view.begin[i]), false);
        written = view.end[i];
      }
      ++i;
      continue;
    }
    const replacement& r = list[static_cast<size_t>(claimed[i])];
    add(r.masked, true);
    i += r.raw.size();
    written = std::max(written, view.end[i - 1]);
  }
  return out;
}

}  // namespace velmaro::secrets
