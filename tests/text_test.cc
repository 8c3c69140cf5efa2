#include "common/text.h"

#include <gtest/gtest.h>

#include "common/output_edge.h"
#include "common/secrets.h"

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
      {"\r\x7f\x1f", "\\r\\x7f\\x1f"},
      {"\u0080\u009b\u009f\u00a0", "\\u0080\\u009b\\u009f\u00a0"},
      // Separators that would start a line, and format characters that hide
      // or reorder text.
      {"a\vb\fc\x1c" "d\u0085e\u2028f\u2029g", "a\\x0bb\\x0cc\\x1c" "d\\u0085e\\u2028f\\u2029g"},
      {"https://a\u200B.example", "https://a\\u200b.example"},
      {"\u202Eevil\u202C \u061C\u200F\u2060\u2064\u2066\u2069\uFEFF",
       "\\u202eevil\\u202c \\u061c\\u200f\\u2060\\u2064\\u2066\\u2069\\ufeff"},
      // Neighbours of the escaped ranges stay as they are.
      {"\u200A\u2010\u2065\u206A\uFEFE", ""},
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

// The one edge to the screen: remembered secrets masked (whole URL and proxy
// values first, then bare secrets of four characters or more), controls
// escaped; within one line also LF and TAB, and a cut at 256 characters
// that never leaves part of a secret behind.
TEST(TextTest, SecretsAndOneLine) {
  secrets::forget_all();
  secrets::remember_as("http://u:p@ss@proxy:3128", "http://u:****@proxy:3128");
  secrets::remember("p@ss");
  secrets::remember("tok-123456");
  secrets::remember("abc");  // too short to look for in free text
  static const struct {
    std::string in;
    std::string block;
    std::string line;
  } cases[] = {
      {"curl: (5) Unsupported proxy syntax in 'http://u:p@ss@proxy:3128'",
       "curl: (5) Unsupported proxy syntax in 'http://u:****@proxy:3128'",
       "curl: (5) Unsupported proxy syntax in 'http://u:****@proxy:3128'"},
      {"{\"token\":\"tok-123456\"} p@ss abc", "{\"token\":\"****\"} **** abc", "{\"token\":\"****\"} **** abc"},
      {"a\nb\tc\x1b", "a\nb\tc\\x1b", "a\\nb\\tc\\x1b"},
      {std::string(250, 'x') + "tok-123456", std::string(250, 'x') + "****", std::string(250, 'x') + "****"},
      {std::string(255, 'x') + "tok-123456", std::string(255, 'x') + "****", std::string(255, 'x') + "*\u2026"},
      // Lines that read as the program's structure, in a block only.
      {"--- Diagnosis ---\n### x\n   ```\n~~~\n# API Troubleshooting Report\n    # code",
       "\\--- Diagnosis ---\n\\### x\n\\   ```\n\\~~~\n\\# API Troubleshooting Report\n\\    # code",
       "--- Diagnosis ---\\n### x\\n   ```\\n~~~\\n# API Troubleshooting Report\\n    # code"},
      {"---\n- a -\nX: ### y", "---\n- a -\nX: ### y", "---\\n- a -\\nX: ### y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_text(outside_lines(outside_kind::server, c.in)), c.block) << c.in;
    EXPECT_EQ(shown_text(outside(outside_kind::server, c.in)), c.line) << c.in;
  }
  // The program's own words are only escaped, never masked.
  EXPECT_EQ(shown_text("tok-123456 \x1b"), "tok-123456 \\x1b");
  EXPECT_EQ(shown_text(echoed("p@ss.example\n")), "p@ss.example\\n");
  // The cut counts characters, not bytes.
  std::string replacements;
  for (int i = 0; i < 256; ++i) replacements += "\uFFFD";
  EXPECT_EQ(shown_text(outside(outside_kind::server, std::string(300, '\xc3'))), replacements + "\u2026");
  secrets::forget_all();
  EXPECT_EQ(shown_text(outside(outside_kind::server, "tok-123456")), "tok-123456");
}

std::string padless(std::string text) {
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string url_safe(std::string text) {
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// Every form a secret comes back in, from a server that decodes what it
// received or from a URL that curl or a redirect built.
TEST(TextTest, EveryFormOfASecret) {
  secrets::forget_all();
  secrets::remember("k%2By+z-key");
  secrets::remember_pair("al%69ce", "w%6Fnder");
  secrets::remember_pair("bob", "pw");
  secrets::remember("t\u00f6k-sekret");
  // Ten bytes: its base64 ends in "==" and holds a "+".
  secrets::remember("~~~>tok?en");
  static const struct {
    std::string in;
    std::string masked;
  } cases[] = {
      {"key k%2By+z-key", "key ****"},
      {"decoded k+y+z-key", "decoded ****"},
      {"form-decoded k+y z-key", "form-decoded ****"},
      {"http://al%69ce:w%6Fnder@h/", "http://alice:****@h/"},
      {"http://alice:wonder@h/", "http://alice:****@h/"},
      {"pair alice:wonder", "pair ****"},
      {"Authorization: Basic " + secrets::base64("alice:wonder"), "Authorization: Basic ****"},
      {"password wonder", "password ****"},
      // A short password: its URL form and its pair, never the word alone.
      {"http://bob:pw@h/b", "http://bob:****@h/b"},
      {"bob:pw", "****"},
      {"Basic " + secrets::base64("bob:pw"), "Basic ****"},
      {"pw stays", "pw stays"},
      // Percent-encoding in either case and with any character encoded,
      // base64 without padding and in the URL-safe alphabet.
      {"q=k%2by%2bz-key", "q=****"},
      {"q=%6B%2B%79+z%2Dkey", "q=****"},
      {"Set-Cookie: s=k%2By%2Bz-key; Path=/", "Set-Cookie: s=****; Path=/"},
      {"Basic " + padless(secrets::base64("alice:wonder")), "Basic ****"},
      {"u=" + url_safe(secrets::base64("bob:pw")), "u=****"},
      {"u=" + padless(url_safe(secrets::base64("alice:wonder"))), "u=****"},
      {"x=al%69ce%3Aw%6fnder", "x=****"},
      // A token echoed in base64.
      {"t=" + padless(url_safe(secrets::base64("k%2By+z-key"))), "t=****"},
      // Both "=" of the padding dropped, in either alphabet.
      {"b=fn5+PnRvaz9lbg&x", "b=****&x"},
      {"b=fn5-PnRvaz9lbg&x", "b=****&x"},
      {"b=fn5+PnRvaz9lbg==", "b=****"},
      // A percent escape that ends the text.
      {"k%2By+z-ke%79", "****"},
      // A URL built from a Location that holds a non-ASCII token.
      {"http://h/e?x=t%C3%B6k-sekret&y=1", "http://h/e?x=****&y=1"},
      // Encoded twice, written into JSON, written into HTML.
      {"next=k%252By%252Bz-key", "next=****"},
      {"{\"t\":\"k\\u002By+z-key\"}", "{\"t\":\"****\"}"},
      {"<a href='/k&#x2B;y+z-key'>", "<a href='/****'>"},
      {"<p>k&#43;y&plus;z-key</p>", "<p>****</p>"},
      {"%6B%26%23x2B%3By+z-key", "****"},
      {"\"t\u00f6k-sekret\"", "\"****\""},
      {"t&ouml;k-sekret stays: an entity the table does not know", "t&ouml;k-sekret stays: an entity the table does not know"},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets::mask(c.in), c.masked) << c.in;
  EXPECT_EQ(secrets::base64("ann:pw"), "YW5uOnB3");
  EXPECT_EQ(secrets::percent_decoded("a%41%zz"), "aA%zz");
  EXPECT_EQ(secrets::percent_decoded("a%41"), "aA");
  secrets::forget_all();
}

// Lines that would pass for the program's structure once blanks, NBSP,
// zero-width characters and Unicode dashes are set aside, or that open with
// one of its marks; and, in the text report only, what CommonMark reads as
// structure.
// A token with "/" as PHP's json_encode and an HTML page write it, and the
// other faults of masking: a decoded form under the floor masks nothing, a
// secret holding a private-use character is masked like any other, and the
// program's own words and what the user typed stay whole.
TEST(TextTest, MaskingFaults) {
  secrets::forget_all();
  secrets::remember("tok/s3cret");
  secrets::remember("%3A%2F%2F");
  secrets::remember("pw\uE000-s3cr3t");
  secrets::remember("pwho");
  static const struct {
    std::string in;
    std::string shown;
  } cases[] = {
      {"{\"token\":\"tok\\/s3cret\"}", "{\"token\":\"****\"}"},
      {"tok%252Fs3cret", "****"},
      {"tok&#x2F;s3cret tok&#47;s3cret tok&sol;s3cret", "**** **** ****"},
      {"http://host/a://b", "http://host/a://b"},
      {"denied: pw\uE000-s3cr3t", "denied: ****"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_text(outside(outside_kind::server, c.in)), c.shown) << c.in;
  }
  EXPECT_EQ(shown_text("*." + echoed("pwhost.test") + " does not cover " + echoed("pwhost.test")),
            "*.pwhost.test does not cover pwhost.test");
  EXPECT_TRUE(secrets::holds("/e?t=tok%2Fs3cret"));
  EXPECT_FALSE(secrets::holds("/e?t=tok"));
  secrets::forget_all();
}

TEST(TextTest, StructureOnANormalisedView) {
  static const struct {
    std::string line;
    bool console, text_report;
  } cases[] = {
      {"--- Diagnosis --- ", true, true},
      {"--- Diagnosis ---\t", true, true},
      {"\u00A0--- Diagnosis ---", true, true},
      {"\u200B--- Diagnosis ---", true, true},
      {"\u2010\u2010\u2010 Diagnosis \u2010\u2010\u2010", true, true},
      {"\u2705 No problem found: the endpoint answered 200 OK.", true, true},
      {"\u274C x", true, true},
      {"\u26A0 x", true, true},
      {"\U0001F4C4 HTML Report automatically saved as: x.html", true, true},
      {" API Troubleshooting Report", true, true},
      {"===", false, true},
      {"-", false, true},
      {"* * *", false, true},
      {"<!--", false, true},
      // Up to three spaces of indent still open a CommonMark block.
      {"   <!--", false, true},
      {"   ===", false, true},
      {"   * * *", false, true},
      {"  # Diagnosis", true, true},
      {"<h2>Diagnosis</h2>", false, true},
      {"    <pre>", false, false},
      {"Diagnosis", false, false},
      {"X-Note: --- a ---", false, false},
      {"a \u2705", false, false},
      {"--", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reads_as_structure(c.line, output_form::console), c.console) << c.line;
    EXPECT_EQ(reads_as_structure(c.line, output_form::text_report), c.text_report) << c.line;
    // After a line of the program's own, as a block of outside text stands.
    EXPECT_EQ(shown_text("Headers:\n" + outside_lines(outside_kind::server, c.line), output_form::text_report)
                  .starts_with("Headers:\n\\"),
              c.text_report)
        << c.line;
  }
}

TEST(TextTest, ErrnoText) { EXPECT_EQ(errno_text(2), "[Errno 2] No such file or directory"); }

}  // namespace
}  // namespace velmaro
