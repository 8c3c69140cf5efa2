#include "common/text.h"

#include <unistr.h>

#include <cstdio>
#include <cstring>

namespace velmaro {

bool is_unicode_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x20) return true;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string_view trim_view(std::string_view text) {
  auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t begin = 0, end = text.size();
  while (begin < end) {
    ucs4_t uc;
    int n = u8_mbtoucr(&uc, s + begin, end - begin);
    if (n <= 0 || !is_unicode_space(uc)) break;
    begin += static_cast<size_t>(n);
  }
  while (end > begin) {
    ucs4_t uc;
    const uint8_t* prev = u8_prev(&uc, s + end, s + begin);
    if (prev == nullptr || !is_unicode_space(uc)) break;
    end = static_cast<size_t>(prev - s);
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  return u8_check(reinterpret_cast<const uint8_t*>(text.data()), text.size()) == nullptr;
}

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', start)) {
    out.append(text.substr(start, cr - start));
    out.push_back('\n');
    start = cr + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  out.append(text.substr(start));
  return out;
}

size_t decode_utf8(const uint8_t* s, size_t n, char32_t* c) {
  if (s[0] < 0x80) {
    *c = s[0];
    return 1;
  }
  ucs4_t uc;
  int len = u8_mbtouc(&uc, s, n);
  *c = uc;
  return len > 0 ? static_cast<size_t>(len) : 1;
}

void append_decoded(std::string& out, const uint8_t* s, size_t len, char32_t c) {
  if (c == 0xFFFD) out.append("\xEF\xBF\xBD", 3);  // also for a U+FFFD that was sent as such
  else out.append(reinterpret_cast<const char*>(s), len);
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk_utf8(
      text, [](uint8_t b) { return b < 0x80; },
      [&](std::string_view run) {
        out.append(run);
        return true;
      },
      [&](char32_t c, std::string_view bytes, std::string_view, size_t*) {
        append_decoded(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c);
        return true;
      });
  return out;
}

bool is_format_character(char32_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

std::string neutralize_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk_utf8(
      text, [](uint8_t b) { return b >= 0x20 && b < 0x7F; },
      [&](std::string_view run) {
        out.append(run);
        return true;
      },
      [&](char32_t c, std::string_view bytes, std::string_view, size_t*) {
        char escape[16];
        if (c == '\t' || c == '\n') {
          out.push_back(static_cast<char>(c));
        } else if (c == '\r') {
          out.append("\\r");
        } else if (c < 0x80) {
          std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
          out.append(escape);
        } else if (c <= 0x9F || c == 0x2028 || c == 0x2029 || is_format_character(c)) {
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out.append(escape);
        } else {
          append_decoded(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c);
        }
        return true;
      });
  return out;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string errno_text(int err) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err);
}

bool parse_bounded_integer(std::string_view text, long lo, long hi, bool* in_range, long* value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  long v = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Past a million the value is out of any range we are asked about, but
    // the remaining characters must still be digits.
    if (!overflow) {
      v = v * 10 + (c - '0');
      if (v > 1000000) overflow = true;
    }
  }
  if (negative) v = -v;
  *in_range = !overflow && v >= lo && v <= hi;
  if (*in_range) *value = v;
  return true;
}

}  // namespace velmaro
