#include "checks/challenge.h"

#include "common/text.h"

namespace velmaro {
namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

struct reader {
  std::string_view s;
  size_t at = 0;

  void blanks() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  }
  bool done() const { return at >= s.size(); }
  std::string token() {
    const size_t start = at;
    while (at < s.size() && is_tchar(s[at])) ++at;
    return std::string(s.substr(start, at - start));
  }
  // A quoted string at at, unquoted; nullopt (at unchanged) when unterminated.
  std::optional<std::string> quoted() {
    std::string out;
    for (size_t i = at + 1; i < s.size(); ++i) {
      if (s[i] == '"') {
        at = i + 1;
        return out;
      }
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      out.push_back(s[i]);
    }
    return std::nullopt;
  }
  // Skips empty list elements: commas and blanks.
  void commas() {
    while (at < s.size() && (s[at] == ',' || s[at] == ' ' || s[at] == '\t')) ++at;
  }
};

}  // namespace

std::optional<std::string> challenge::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<challenge> parse_challenges(std::string_view value) {
  std::vector<challenge> out;
  reader r{value};
  r.commas();
  while (!r.done()) {
    challenge c;
    c.scheme = r.token();
    if (c.scheme.empty()) break;
    r.blanks();
    // token68, or the first of its parameters; another scheme follows a comma.
    for (bool first = true; !r.done(); first = false) {
      const size_t start = r.at;
      std::string name = r.token();
      r.blanks();
      if (!name.empty() && !r.done() && r.s[r.at] == '=' &&
          (r.at + 1 >= r.s.size() || r.s[r.at + 1] != '=' || !first)) {
        ++r.at;
        r.blanks();
        std::optional<std::string> v;
        if (!r.done() && r.s[r.at] == '"') v = r.quoted();
        else v = r.token();
        if (!v) return out;
        c.params.emplace_back(lower_ascii(name), *v);
        r.blanks();
        if (r.done()) break;
        if (r.s[r.at] != ',') return out;
        r.commas();
        continue;
      }
      if (first && !name.empty()) {
        // token68: the token with its trailing "=" padding.
        r.at = start;
        while (!r.done() && (is_tchar(r.s[r.at]) || r.s[r.at] == '/' || r.s[r.at] == '=')) ++r.at;
        c.token68 = std::string(r.s.substr(start, r.at - start));
        r.commas();
        break;
      }
      // The next challenge's scheme.
      r.at = start;
      break;
    }
    out.push_back(std::move(c));
    r.commas();
  }
  return out;
}

}  // namespace velmaro
