#include "common/text.h"

#include <gtest/gtest.h>

namespace velmaro {
namespace {

TEST(TextTest, Trim) {
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  abc  ", "abc"},
      {"\t\n\v\f\r abc \x1c\x1d\x1e\x1f", "abc"},
      {"\u00A0\u3000a b\u2028\u2029\u202F\u205F\u0085\u1680\u2000\u200A", "a b"},
      {"\u200B a", "\u200B a"},  // zero width space is not white space
      {"", ""},
      {"   ", ""},
      {"\xff  ", "\xff"},        // invalid byte stops nothing at the end ...
      {"  \xff", "\xff"},        // ... nor at the start
      {"caf\u00E9", "caf\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(TextTest, LineEnds) {
  EXPECT_EQ(normalize_line_ends("a\r\nb\rc\n\r\r\nd"), "a\nb\nc\n\n\nd");
}

TEST(TextTest, NeutralizeControls) {
  static const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"\x1b]0;title\x07\x1b[1A\x1b[2K\u2705 fake", "\\x1b]0;title\\x07\\x1b[1A\\x1b[2K\u2705 fake"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\r\x7f\x1f", "\\x0d\\x7f\\x1f"},
      {"\u0080\u009b\u009f\u00a0", "\\u0080\\u009b\\u009f\u00a0"},
      {"\xff\xc3", "\uFFFD\uFFFD"},
      // Ordinary output passes byte for byte.
      {"\u2705 caf\u00e9\ttab\nline \U0001F310 \uFFFD back\\slash \u26A0\uFE0F", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(neutralize_controls(c.in), c.out.empty() ? c.in : c.out) << c.in;
  }
}

TEST(TextTest, ToValidUtf8) {
  EXPECT_EQ(to_valid_utf8("caf\xe9!"), "caf\uFFFD!");
  EXPECT_EQ(to_valid_utf8("\u00e9\U0001F310"), "\u00e9\U0001F310");
  EXPECT_EQ(to_valid_utf8("\xf0\x9f\x8c"), "\uFFFD");
}

TEST(TextTest, ErrnoText) { EXPECT_EQ(errno_text(2), "[Errno 2] No such file or directory"); }

}  // namespace
}  // namespace velmaro
