#pragma once
// Text helpers shared by the session, the checks and the report: Unicode
// trimming of UTF-8 text, line-end cleanup, and the "[Errno N] ..." form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmaro {

// True for the code points the program treats as white space: 0x09-0x0D,
// 0x1C-0x1F, the space and the Unicode spaces and separators.
bool is_unicode_space(char32_t c);

// Removes leading and trailing white space. Invalid UTF-8 is never removed:
// trimming stops at the first byte that does not decode.
std::string trim(std::string_view text);
std::string_view trim_view(std::string_view text);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Every CR LF pair and every lone CR becomes LF.
std::string normalize_line_ends(std::string_view text);

// Decodes the character at s (n > 0 bytes left) into *c, or U+FFFD for bytes
// that are not valid UTF-8 (one replacement per invalid sequence, as
// libunistring decodes it). Returns the number of bytes consumed.
size_t decode_utf8(const uint8_t* s, size_t n, char32_t* c);

// Appends the len bytes at s that decode_utf8 read as c: the bytes
// themselves, or U+FFFD when they were not valid UTF-8.
void append_decoded(std::string& out, const uint8_t* s, size_t len, char32_t c);

// The one walk over UTF-8 text that every cleaning pass uses, so that a fix
// to decoding is made once. Each run of bytes that plain(byte) accepts (they
// must be ASCII, which stands for itself) goes to on_run whole; every other
// character goes to on_char decoded (U+FFFD for a sequence that is not
// valid UTF-8), with its bytes and the text after it. Both return false to
// stop the walk; on_char may set *skip to pass over further bytes (the LF
// of a CR LF pair).
template <typename Plain, typename OnRun, typename OnChar>
void walk_utf8(std::string_view text, Plain plain, OnRun on_run, OnChar on_char) {
  auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n && plain(s[run])) ++run;
    if (run > i) {
      if (!on_run(text.substr(i, run - i))) return;
      i = run;
      if (i == n) return;
    }
    char32_t c;
    size_t len = decode_utf8(s + i, n - i, &c);
    size_t skip = 0;
    if (!on_char(c, text.substr(i, len), text.substr(i + len), &skip)) return;
    i += len + skip;
  }
}

// The text with every byte sequence that is not valid UTF-8 replaced by
// U+FFFD (one replacement per maximal invalid subpart, as libunistring
// decodes it). Valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

// The form in which any text reaches the console or a report. Characters
// that a terminal or a browser would act on, or that would break, hide or
// reorder a line, are shown as visible escapes instead: C0 controls other
// than TAB and LF, and DEL, as "\x1b" (CR as "\r"); the C1 controls U+0080
// to U+009F, the line and paragraph separators U+2028 and U+2029, and the
// invisible format characters (bidirectional controls, zero-width
// characters, U+061C, U+FEFF) as "\u202e". Invalid UTF-8 becomes U+FFFD.
// Everything else, backslashes included, is unchanged, so ordinary text
// passes byte for byte.
std::string neutralize_controls(std::string_view text);

// True for the invisible format characters neutralize_controls escapes.
bool is_format_character(char32_t c);

// True when every byte of text is ASCII.
bool is_ascii(std::string_view text);

// ASCII-only lower-casing; other bytes are kept as they are.
std::string lower_ascii(std::string_view text);

// "[Errno N] description" for an errno value.
std::string errno_text(int err);

// Decimal integer with an optional sign made of ASCII digits only, of any
// length. Returns false when the text is not such a number; otherwise sets
// *in_range to whether the value lies within [lo, hi] and, if so, *value.
bool parse_bounded_integer(std::string_view text, long lo, long hi, bool* in_range, long* value);

}  // namespace velmaro
