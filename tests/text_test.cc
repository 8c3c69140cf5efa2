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

TEST(TextTest, ErrnoText) { EXPECT_EQ(errno_text(2), "[Errno 2] No such file or directory"); }

}  // namespace
}  // namespace velmaro
