#pragma once
// The secrets a session knows (the endpoint's password, each proxy
// variable's password, the credentials typed at the prompts) and the one
// edge every text passes on its way to the console, a report or a file
// name, where they are masked and control characters escaped.

#include <string>
#include <string_view>

namespace velmaro::secrets {

// From now on, raw is shown as masked wherever it appears: a URL or proxy
// value with its password, say, shown with the password as "****". Empty
// text is ignored.
void remember_as(std::string_view raw, std::string_view masked);

// From now on, secret is shown as "****" wherever it appears. Secrets shorter
// than four bytes are not looked for in free text: masking every "1" or "a"
// would make the output false, not safer. The URL and proxy values that
// carry such a password are still masked whole (remember_as).
void remember(std::string_view secret);

// Forgets every secret (for tests).
void forget_all();

// text with every remembered value replaced, the longest first.
std::string mask(std::string_view text);

}  // namespace velmaro::secrets

namespace velmaro {

// The form in which any text reaches the console, a report or a file name:
// secrets masked, then control and format characters escaped
// (neutralize_controls).
std::string shown_text(std::string_view text);

// Outside text (a certificate name, an environment value, curl's message, a
// typed URL) placed inside one of the program's own lines: masked, escaped
// as shown_text does, with LF as "\n" and TAB as "\t" too, so that it
// cannot start a line of its own, and cut at 256 characters with "…".
std::string one_line(std::string_view text);

}  // namespace velmaro
