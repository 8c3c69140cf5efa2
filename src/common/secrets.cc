#include "common/secrets.h"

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
  if (secret.size() >= shortest_free_secret) remember_as(secret, "****");
}

void forget_all() { known().clear(); }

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

std::string shown_text(std::string_view text) { return neutralize_controls(secrets::mask(text)); }

std::string one_line(std::string_view text) {
  constexpr size_t longest = 256;
  // Masked before it is cut, so that no part of a secret is left over.
  const std::string escaped = shown_text(text);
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

}  // namespace velmaro
