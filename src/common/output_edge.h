#pragma once
// Text as the program shows it: a sequence of pieces, each either the
// program's own words or outside text of a kind (what a server, curl, a
// certificate, the environment or the user supplied). Outside text is kept
// raw inside the program and is masked and escaped only here, by the
// renderer of the form it is written out in, for the place it stands in.
// The two cannot be mixed up: a std::string is neither, and joins a text
// only through own() or one of the outside constructors.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

// Where a piece of outside text came from.
enum class outside_kind {
  server,       // what a server sent: a header, a body, a Location
  curl,         // what curl or another child process wrote
  certificate,  // a certificate's name or field
  environment,  // an environment value (a path, a proxy setting)
  user,         // what the user typed that may hold a secret (the endpoint)
  echoed,       // what the user typed that holds no secret of its own (a host, an origin): never masked
};

// How a piece of outside text stands.
enum class outside_shape {
  in_line,  // inside one of the program's lines: one line, its breaks shown as "\n", cut at 256 characters
  block,    // lines of its own (a header block, what curl wrote)
  snippet,  // lines of its own, the first limit characters of them (a body)
};

class text {
 public:
  struct piece {
    bool outside = false;
    outside_kind kind = outside_kind::server;
    outside_shape shape = outside_shape::in_line;
    size_t limit = 0;  // snippet: how many characters are shown
    std::string raw;
  };

  text() = default;
  // The program's own words, written as a literal in the code.
  template <size_t N>
  text(const char (&words)[N]) {  // NOLINT(google-explicit-constructor): own words read as literals
    add_own(std::string_view(words, N - 1));
  }

  text& operator+=(const text& more);
  friend text operator+(text a, const text& b) {
    a += b;
    return a;
  }

  bool empty() const { return pieces_.empty(); }
  const std::vector<piece>& pieces() const { return pieces_; }

  // The pieces joined as they came, unmasked and unescaped: for rules that
  // compare values and for tests, never for display.
  std::string raw() const;

 private:
  friend text own(std::string_view words);
  friend text outside(outside_kind kind, std::string_view raw);
  friend text outside_lines(outside_kind kind, std::string_view raw);
  friend text outside_snippet(outside_kind kind, std::string_view raw, size_t max_chars);
  void add_own(std::string_view words);
  void add(piece p);

  std::vector<piece> pieces_;
};

// The program's own words made at run time (a number, a status's reason, a
// sentence chosen from a table): escaped for the form, never masked.
text own(std::string_view words);

// Outside text inside one of the program's lines: masked (but for echoed
// text), its controls escaped, LF as "\n" and TAB as "\t" so that it cannot
// start a line of its own, cut at 256 characters with "…" after masking,
// then escaped for where it stands.
text outside(outside_kind kind, std::string_view raw);

// Outside text standing as a block of lines: masked, and a line that would
// read as the program's own structure where it is shown gets a leading
// backslash.
text outside_lines(outside_kind kind, std::string_view raw);

// A body's first max_chars characters as a block: masked before it is cut,
// CR LF and a lone CR read as line ends, otherwise as outside_lines.
text outside_snippet(outside_kind kind, std::string_view raw, size_t max_chars);

// What the user typed that holds no secret of its own, in a line: never
// masked, so that a secret that happens to stand inside a host name does
// not rewrite it.
inline text echoed(std::string_view raw) { return outside(outside_kind::echoed, raw); }

// "{mark} {line}": a line that judges its outcome.
text marked(std::string_view mark, const text& line);

// Appends a line break and line to t.
void append_line(text& t, const text& line);

// Where text is written out.
enum class output_form { console, text_report, html_report };

// The text as it reaches the console, the text report (CommonMark) or the
// HTML report: own words with control and format characters escaped
// (neutralize_controls), and HTML-escaped in the HTML report; outside text
// masked, escaped and cut as its shape asks, then escaped for the form and
// the place it stands in: in the text report, text inside a line so that
// CommonMark reads it as plain text (no HTML, link, image, autolink,
// emphasis, code span or entity starts there); at a line's start, what
// would read as the program's structure (reads_as_structure) behind a
// backslash; in the HTML report, HTML-escaped.
std::string shown_text(const text& t, output_form form = output_form::console);

// Writes the text as the console shows it (shown_text).
std::ostream& operator<<(std::ostream& out, const text& t);

// Whether a line of outside text would pass for the program's structure
// where it is shown: on every form, a block heading ("--- X ---"), the
// report's title, a Markdown heading or fence, or a line that opens with one
// of the program's marks (✅ ❌ ⚠️ 📄), read once blanks, NBSP, zero-width
// characters and Unicode dashes are normalised; in the text report also what
// a CommonMark renderer takes for a block of its own (ATX heading or
// underline, thematic break, fence, HTML block, list item, block quote).
bool reads_as_structure(std::string_view line, output_form form);

// The characters that could open CommonMark's inline markup (a code span,
// emphasis, a link or image, an autolink or raw HTML, an entity) escaped
// with a backslash, and a backslash that would escape the character after
// it or end the line, so that the line renders as the text it is.
std::string commonmark_plain(std::string_view line);

// & < > " ' as character references.
std::string html_escape(std::string_view text);

}  // namespace velmaro
