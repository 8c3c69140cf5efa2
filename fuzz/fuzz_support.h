#pragma once
// Shared by the fuzz targets: property checks that abort with a message, so
// libFuzzer records the input that broke them.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"

#define FUZZ_REQUIRE(cond)                                                        \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

namespace velmaro::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// True when text holds a byte or character that a terminal acts on.
inline bool has_raw_controls(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// True when valid UTF-8 text holds a character that breaks, hides or
// reorders a line: U+2028, U+2029 or a format character.
inline bool has_hidden_characters(std::string_view text) {
  auto* s = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    i += velmaro::decode_utf8(s + i, text.size() - i, &c);
    if (c == 0x2028 || c == 0x2029 || velmaro::is_format_character(c)) return true;
  }
  return false;
}

// Number of code points in valid UTF-8.
inline size_t code_points(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace velmaro::fuzz
