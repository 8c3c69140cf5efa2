#pragma once
// The one edge where text leaves the program: outside text (what a server,
// curl, a certificate, the environment or the user supplied) travels tagged
// as such inside the program's own lines, raw, and is masked and escaped
// only here, when the console, a report or a file name shows it. The
// program's own words are escaped for display but never masked.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmaro {

// Outside text (a certificate name, an environment value, curl's message, a
// header value) to stand inside one of the program's own lines. Shown
// masked, escaped as neutralize_controls does, with LF as "\n" and TAB as
// "\t" too, so that it cannot start a line of its own, and cut at 256
// characters with "…" after masking, so that no part of a secret is left.
std::string one_line(std::string_view raw);

// one_line for what the user typed that holds no secret of its own (the
// host, the origin): escaped and cut the same way, never masked, so that a
// secret that happens to stand inside a host name does not rewrite it.
std::string echo_line(std::string_view raw);

// Outside text that stands as a block of lines (a header section, what curl
// wrote): shown masked, and a line that would read as the program's own
// structure in the form it is shown in (reads_as_structure) gets a leading
// backslash.
std::string outside_block(std::string_view raw);

// A body's first max_chars characters as a block: masked before it is cut,
// CR LF and a lone CR read as line ends, otherwise as outside_block.
std::string outside_snippet(std::string_view raw, size_t max_chars);

// Where text is written out.
enum class output_form { console, text_report, html_report };

// The form in which text reaches the console, a report or a file name: the
// program's own words with control and format characters escaped
// (neutralize_controls), each piece of outside text as its tag asks.
// html_report is not HTML-escaped yet: the report does that around it.
std::string shown_text(std::string_view text, output_form form = output_form::console);

// Whether a line of outside text would pass for the program's structure
// where it is shown: on every form, a block heading ("--- X ---"), the
// report's title, a Markdown heading or fence, or a line that opens with one
// of the program's marks (✅ ❌ ⚠️ 📄), read once blanks, NBSP, zero-width
// characters and Unicode dashes are normalised; in the text report also what
// a CommonMark renderer takes for a heading (ATX or an underline), a
// thematic break, a fence or the start of an HTML block.
bool reads_as_structure(std::string_view line, output_form form);

}  // namespace velmaro
